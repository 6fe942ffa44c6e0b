#include "serial/line_framer.h"

#include <algorithm>

// A backlog that holds back reading must always hold a line or a piece to
// cut, or reading would never start again.
static_assert(TLineFramer::MaxBacklogBytes > TLineFramer::MaxLineBytes + 1);

void TLineFramer::Append(std::string_view Bytes) {
  // Drop the delivered front once it is at least as long as what is left, so
  // that moving the rest costs no more than the bytes delivered before it.
  if (FReceivedStart > 0 && FReceivedStart >= Backlog()) {
    FReceived.erase(0, FReceivedStart);
    FSearchFrom -= FReceivedStart;
    FReceivedStart = 0;
  }
  FReceived.append(Bytes);
}

// The pieces do not depend on how the bytes fell into appends: a CR LF that
// starts within the first MaxLineBytes bytes ends a line of its own, and a
// piece is cut only once the byte after it is known not to begin its line's
// CR LF. The bytes after the last piece form a line of their own once their
// CR LF comes.
bool TLineFramer::CutLine(std::string& Line) {
  const std::string_view Pending = std::string_view(FReceived).substr(FReceivedStart);
  // Only a CR LF that can end a line of at most MaxLineBytes is looked for,
  // and bytes already looked at are not looked at again.
  const std::string_view Reach = Pending.substr(0, MaxLineBytes + 2);
  const size_t End = Reach.find("\r\n", FSearchFrom - FReceivedStart);
  if (End != std::string_view::npos) {
    Line.assign(Pending.substr(0, End));
    Consume(End + 2);
    return true;
  }
  // The last byte looked at may be a CR whose LF is still to come.
  if (!Reach.empty()) FSearchFrom = std::max(FSearchFrom, FReceivedStart + Reach.size() - 1);
  const bool PieceIsWhole = Pending.size() > MaxLineBytes + 1 ||
                            (Pending.size() == MaxLineBytes + 1 && Pending.back() != '\r');
  if (!PieceIsWhole) return false;
  Line.assign(Pending.substr(0, MaxLineBytes));
  Consume(MaxLineBytes);
  return true;
}

void TLineFramer::Consume(size_t Count) {
  FReceivedStart += Count;
  FSearchFrom = std::max(FSearchFrom, FReceivedStart);
  if (FReceivedStart == FReceived.size()) Clear();
}

void TLineFramer::Clear() {
  if (FReceived.capacity() > MaxLineBytes) {
    std::string().swap(FReceived);
  } else {
    FReceived.clear();
  }
  FReceivedStart = 0;
  FSearchFrom = 0;
}
