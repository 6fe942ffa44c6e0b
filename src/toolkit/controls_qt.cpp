// The controls on Qt: Qt's own label, line edit, push button and list view.
#include <QAbstractListModel>
#include <QBasicTimer>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimerEvent>
#include <algorithm>
#include <stdexcept>

#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/controls_text.h"
#include "toolkit/form.h"
#include "toolkit/form_qt.h"

namespace {

// Selects its whole text whenever it takes the focus other than by a mouse
// click, so that typing replaces the text.
class TEditWidget : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void focusInEvent(QFocusEvent* Event) override {
    QLineEdit::focusInEvent(Event);
    if (Event->reason() != Qt::MouseFocusReason && Event->reason() != Qt::PopupFocusReason) {
      selectAll();
    }
  }
};

// The list box's entries. Kept as their UTF-8 text in blocks of 1 MiB that are filled
// and never moved, with 12 bytes of bookkeeping each; an entry becomes
// characters only when the view asks for it, that is when it is drawn or a
// screen reader reads it.
class TLogModel final : public QAbstractListModel {
 public:
  int Add(std::string_view Text) {
    const int Index = Count();
    beginInsertRows(QModelIndex(), Index, Index);
    if (FBlocks.empty() || FBlocks.back().size() + Text.size() > FBlocks.back().capacity()) {
      FBlocks.emplace_back();
      FBlocks.back().reserve(std::max(BlockBytes, Text.size()));
    }
    std::string& Block = FBlocks.back();
    FEntries.push_back({static_cast<uint32_t>(FBlocks.size() - 1),
                        static_cast<uint32_t>(Block.size()), static_cast<uint32_t>(Text.size())});
    Block.append(Text);
    endInsertRows();
    return Index;
  }
  int Count() const { return static_cast<int>(FEntries.size()); }
  std::string Item(int Index) const {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds");
    const TEntry& Entry = FEntries[static_cast<size_t>(Index)];
    return FBlocks[Entry.Block].substr(Entry.Offset, Entry.Length);
  }

  int rowCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : Count(); }
  QVariant data(const QModelIndex& Index, int Role) const override {
    if (Role != Qt::DisplayRole || !Index.isValid()) return {};
    return QString::fromStdString(Item(Index.row()));
  }

 private:
  struct TEntry {
    uint32_t Block;
    uint32_t Offset;
    uint32_t Length;
  };
  static constexpr size_t BlockBytes = size_t{1} << 20;
  std::vector<std::string> FBlocks;
  std::vector<TEntry> FEntries;
};

// Qt's list view over the log, scrolled by whole entries, with rows of one
// height placed by arithmetic. QListView's own layout keeps a position for
// every row and computes all of them again after any insertion, which takes
// tens of milliseconds at each pass of the message loop once the log holds a
// million entries; here appending costs the same at any length: the scroll
// range follows once per pass of the loop, and only the rows in view are
// drawn (by the view's delegate). Selection, keys, focus and accessibility
// stay Qt's.
class TLogView final : public QListView {
 public:
  explicit TLogView(QWidget* Parent) : QListView(Parent) {
    setModel(&FModel);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideNone);  // cut at the right edge
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
  }

  TLogModel& Model() { return FModel; }
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int Value) {
    FItemHeight = std::max(1, Value);
    updateGeometries();
    viewport()->update();
  }
  int TopIndex() const { return verticalScrollBar()->value(); }

  QRect visualRect(const QModelIndex& Index) const override {
    if (!Index.isValid()) return {};
    return {0, (Index.row() - TopIndex()) * FItemHeight, viewport()->width(), FItemHeight};
  }
  QModelIndex indexAt(const QPoint& Point) const override {
    const int Row = TopIndex() + Point.y() / FItemHeight;
    return Point.y() >= 0 && Row < FModel.Count() ? FModel.index(Row) : QModelIndex();
  }
  void scrollTo(const QModelIndex& Index, ScrollHint) override {
    if (!Index.isValid()) return;
    if (Index.row() < TopIndex()) verticalScrollBar()->setValue(Index.row());
    if (Index.row() >= TopIndex() + FullRowsInView())
      verticalScrollBar()->setValue(Index.row() - FullRowsInView() + 1);
  }
  // Type-ahead would read every entry of a long log on the window thread.
  void keyboardSearch(const QString&) override {}

 protected:
  QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers) override {
    const int Current = currentIndex().isValid() ? currentIndex().row() : -1;
    const int Page = std::max(1, FullRowsInView() - 1);
    int Target = Current;
    switch (Action) {
      case MoveUp:
      case MovePrevious:
        Target = Current - 1;
        break;
      case MoveDown:
      case MoveNext:
        Target = Current + 1;
        break;
      case MovePageUp:
        Target = Current - Page;
        break;
      case MovePageDown:
        Target = Current + Page;
        break;
      case MoveHome:
        Target = 0;
        break;
      case MoveEnd:
        Target = FModel.Count() - 1;
        break;
      default:
        break;
    }
    if (FModel.Count() == 0) return {};
    return FModel.index(std::clamp(Target, 0, FModel.Count() - 1));
  }
  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override { return TopIndex() * FItemHeight; }
  void setSelection(const QRect& Rect, QItemSelectionModel::SelectionFlags Flags) override {
    const QModelIndex First = indexAt(Rect.topLeft());
    const QModelIndex Last = indexAt(Rect.bottomRight());
    if (First.isValid() && Last.isValid()) selectionModel()->select({First, Last}, Flags);
  }

  void updateGeometries() override {
    verticalScrollBar()->setRange(0, std::max(0, FModel.Count() - FullRowsInView()));
    verticalScrollBar()->setPageStep(FullRowsInView());
    verticalScrollBar()->setSingleStep(1);
    QAbstractItemView::updateGeometries();
  }
  void scrollContentsBy(int, int) override { viewport()->update(); }
  void rowsInserted(const QModelIndex& Parent, int First, int Last) override {
    QAbstractItemView::rowsInserted(Parent, First, Last);
    // One update of the scroll range per pass of the loop, not one per entry:
    // every range change queues an event of the scroll area.
    if (!FRangeUpdate.isActive()) FRangeUpdate.start(0, this);
    if (First <= TopIndex() + FullRowsInView()) viewport()->update();
  }
  // Never QListView's layout of every row.
  void doItemsLayout() override { QAbstractItemView::doItemsLayout(); }
  void timerEvent(QTimerEvent* Event) override {
    if (Event->timerId() != FRangeUpdate.timerId()) return QListView::timerEvent(Event);
    FRangeUpdate.stop();
    updateGeometries();
  }

  void paintEvent(QPaintEvent*) override {
    QPainter Painter(viewport());
    QStyleOptionViewItem Option;
    initViewItemOption(&Option);
    const QStyle::State Base = Option.state;
    const QModelIndex Current = currentIndex();
    const bool Focus = hasFocus() && Current.isValid();
    const int Last = std::min(FModel.Count() - 1, TopIndex() + FullRowsInView());
    for (int Row = TopIndex(); Row <= Last; ++Row) {
      const QModelIndex Index = FModel.index(Row);
      Option.rect = visualRect(Index);
      Option.state = Base;
      Option.state.setFlag(QStyle::State_Selected, selectionModel()->isSelected(Index));
      Option.state.setFlag(QStyle::State_HasFocus, Focus && Index == Current);
      itemDelegate()->paint(&Painter, Option, Index);
    }
  }

 private:
  int FullRowsInView() const { return std::max(1, viewport()->height() / FItemHeight); }

  TLogModel FModel;
  int FItemHeight = 13;
  QBasicTimer FRangeUpdate;
};

QWidget* WindowOf(TForm& Owner) {
  return Owner.Native().Window;
}

TLogView& ListOf(const TControl& Control) {
  return *static_cast<TLogView*>(Control.Native().Widget);
}

}  // namespace

// --- TControl

TControl::TControl(TForm& Owner, std::unique_ptr<Impl> Native)
    : FOwner(Owner), FImpl(std::move(Native)) {
  FTabOrder = static_cast<int>(Owner.Controls().size());
  FImpl->Design = FImpl->Widget->geometry();
  FImpl->DesignClient = WindowOf(Owner)->size();
  FImpl->Widget->show();
  Owner.InsertControl(this);
}

TControl::~TControl() {
  FOwner.RemoveControl(this);
  delete FImpl->Widget;
}

int TControl::Left() const {
  return FImpl->Widget->x();
}
int TControl::Top() const {
  return FImpl->Widget->y();
}
int TControl::Width() const {
  return FImpl->Widget->width();
}
int TControl::Height() const {
  return FImpl->Widget->height();
}

void TControl::SetBounds(int Left, int Top, int Width, int Height) {
  FImpl->Design = QRect(Left, Top, Width, Height);
  FImpl->DesignClient = WindowOf(FOwner)->size();
  FImpl->Widget->setGeometry(FImpl->Design);
}

void TControl::SetAnchors(const TAnchors& Value) {
  FAnchors = Value;
  FImpl->Design = FImpl->Widget->geometry();
  FImpl->DesignClient = WindowOf(FOwner)->size();
}

void TControl::ShowTabStop() {
  if (FImpl->Widget->focusPolicy() != Qt::NoFocus) {
    FImpl->Widget->setFocusPolicy(FTabStop ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

void TControl::SetFocus() {
  FImpl->Widget->setFocus(Qt::OtherFocusReason);
}

// --- TLabel

namespace {

// A plain-text label, never wrapped, on a background of the form's colour.
QLabel* NewLabel(QWidget* Parent) {
  auto* Label = new QLabel(Parent);
  Label->setTextFormat(Qt::PlainText);
  Label->setWordWrap(false);
  Label->setAutoFillBackground(true);
  Label->setFocusPolicy(Qt::NoFocus);
  return Label;
}

}  // namespace

TLabel::TLabel(TForm& Owner) : TControl(Owner, std::make_unique<Impl>(NewLabel(WindowOf(Owner)))) {
  ShowCaption();
}

// Its lines are the caption's lines at each CR LF.
void TLabel::ShowCaption() {
  QStringList Lines;
  for (const std::string& Line : LabelLines(FCaption)) Lines.append(ToDisplayString(Line));
  auto* Label = static_cast<QLabel*>(Native().Widget);
  Label->setText(Lines.join(QLatin1Char('\n')));
  Label->setAlignment((FAlignment == TAlignment::taCenter ? Qt::AlignHCenter : Qt::AlignLeft) |
                      (FLayout == TTextLayout::tlCenter ? Qt::AlignVCenter : Qt::AlignTop));
}

// --- TEdit

namespace {
QLineEdit& EditOf(const TControl& Control) {
  return *static_cast<QLineEdit*>(Control.Native().Widget);
}
}  // namespace

TEdit::TEdit(TForm& Owner)
    : TControl(Owner, std::make_unique<Impl>(new TEditWidget(WindowOf(Owner)))) {
  SetTabStop(true);
}

std::string TEdit::Text() const {
  return FromDisplayString(EditOf(*this).text());
}

void TEdit::SetText(const std::string& Value) {
  EditOf(*this).setText(ToDisplayString(Value));
}

void TEdit::SelectAll() {
  EditOf(*this).selectAll();
}

std::string TEdit::SelText() const {
  return FromDisplayString(EditOf(*this).selectedText());
}

// --- TButton

TButton::TButton(TForm& Owner)
    : TControl(Owner, std::make_unique<Impl>(new QPushButton(WindowOf(Owner)))) {
  auto* Button = static_cast<QPushButton*>(Native().Widget);
  Button->setAutoDefault(false);
  Button->setDefault(false);
  QObject::connect(Button, &QPushButton::clicked, [this] {
    // A click is an event handler: what escapes it goes to the error box.
    try {
      Click();
    } catch (...) {
      HandleCurrentException();
    }
  });
  SetTabStop(true);
}

void TButton::ShowCaption() {
  static_cast<QPushButton*>(Native().Widget)->setText(ToDisplayString(FCaption));
}

// --- TStrings, TListBox

int TStrings::Add(const std::string& Text) {
  return ListOf(FOwner).Model().Add(Text);
}
int TStrings::Count() const {
  return ListOf(FOwner).Model().Count();
}
std::string TStrings::operator[](int Index) const {
  return ListOf(FOwner).Model().Item(Index);
}

TListBox::TListBox(TForm& Owner)
    : TControl(Owner, std::make_unique<Impl>(new TLogView(WindowOf(Owner)))), FItems(*this) {
  SetTabStop(true);
}

int TListBox::ItemHeight() const {
  return ListOf(*this).ItemHeight();
}
void TListBox::SetItemHeight(int Value) {
  ListOf(*this).SetItemHeight(Value);
}
int TListBox::TopIndex() const {
  return ListOf(*this).TopIndex();
}
