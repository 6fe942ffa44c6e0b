// TLineFramer: cuts a stream of received bytes into CR LF lines, with bounds
// that keep a far end that never ends its lines from growing memory without
// limit. Free of any platform code: the serial port object and the network
// endpoints frame their input with it alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TLineFramer {
 public:
  // A line that grows beyond this many bytes without a CR LF is cut into
  // pieces of this size, so that a far end that never ends its lines cannot
  // make the backlog grow without limit.
  static constexpr size_t MaxLineBytes = 4096;
  // How many lines an owner hands on in one pass before it lets other work
  // in; the rest come at its next passes.
  static constexpr size_t MaxLinesPerPass = 256;
  // While the backlog is larger than this, an owner takes no more bytes in:
  // the far end is held back by its own flow control instead of the backlog
  // growing in memory. Above MaxLineBytes + 1, so that a backlog this large
  // always holds a line or a piece to cut.
  static constexpr size_t MaxBacklogBytes = 4 * MaxLineBytes;

  // Adds bytes at the end of the backlog.
  void Append(std::string_view Bytes);
  // Takes the next line out of the backlog, without its CR LF: the bytes
  // before the first CR LF or, when a line has grown beyond MaxLineBytes, its
  // first MaxLineBytes bytes. False when no complete line or piece is there.
  bool CutLine(std::string& Line);

  // Bytes received and not yet cut as lines.
  size_t Backlog() const { return FReceived.size() - FReceivedStart; }
  std::string Pending() const { return FReceived.substr(FReceivedStart); }
  // True while the owner should take no more bytes in.
  bool Full() const { return Backlog() > MaxBacklogBytes; }
  // Empties the backlog; after a burst, its storage goes back as well.
  void Clear();

 private:
  void Consume(size_t Count);

  // Bytes before FReceivedStart have left as lines, and no CR LF begins
  // before FSearchFrom. The front is dropped now and then.
  std::string FReceived;
  size_t FReceivedStart = 0;
  size_t FSearchFrom = 0;
};
