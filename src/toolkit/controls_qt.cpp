#include <QAbstractScrollArea>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <stdexcept>

#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/controls_text.h"
#include "toolkit/form.h"
#include "toolkit/form_qt.h"

namespace {

class TLabelWidget : public QWidget {
 public:
  TLabelWidget(TLabel& Label, QWidget* Parent) : QWidget(Parent), FLabel(Label) {
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    Painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics Metrics = fontMetrics();
    const int LineHeight = Metrics.height();
    const std::vector<std::string> Lines = LabelLines(FLabel.Caption());
    const int BlockHeight = LineHeight * static_cast<int>(Lines.size());
    int Y = 0;
    if (FLabel.Layout() == TTextLayout::tlCenter) Y = (height() - BlockHeight) / 2;
    if (FLabel.Layout() == TTextLayout::tlBottom) Y = height() - BlockHeight;
    for (const std::string& Line : Lines) {
      const QString Text = ToDisplayString(Line);
      const int TextWidth = Metrics.horizontalAdvance(Text);
      int X = 0;
      if (FLabel.Alignment() == TAlignment::taCenter) X = (width() - TextWidth) / 2;
      if (FLabel.Alignment() == TAlignment::taRightJustify) X = width() - TextWidth;
      Painter.drawText(X, Y + Metrics.ascent(), Text);
      Y += LineHeight;
    }
  }

 private:
  TLabel& FLabel;
};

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

// The list box's view. Entries are kept as their UTF-8 text in blocks of 1 MiB that are
// filled and never moved, with 12 bytes of bookkeeping each; only the rows in
// view are turned into characters and drawn. So appending and scrolling cost
// the same at any length, and the memory held is close to the text itself.
class TListWidget : public QAbstractScrollArea {
 public:
  explicit TListWidget(QWidget* Parent) : QAbstractScrollArea(Parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    UpdateScrollRange();
  }

  int Add(std::string_view Text) {
    if (FBlocks.empty() || FBlocks.back().size() + Text.size() > FBlocks.back().capacity()) {
      FBlocks.emplace_back();
      FBlocks.back().reserve(std::max(BlockBytes, Text.size()));
    }
    std::string& Block = FBlocks.back();
    FEntries.push_back({static_cast<uint32_t>(FBlocks.size() - 1),
                        static_cast<uint32_t>(Block.size()), static_cast<uint32_t>(Text.size())});
    Block.append(Text);
    const int Index = Count() - 1;
    UpdateScrollRange();
    if (Index - TopIndex() <= RowsInView()) viewport()->update();
    return Index;
  }
  int Count() const { return static_cast<int>(FEntries.size()); }
  std::string Item(int Index) const {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds");
    const TEntry& Entry = FEntries[static_cast<size_t>(Index)];
    return FBlocks[Entry.Block].substr(Entry.Offset, Entry.Length);
  }
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int Value) {
    FItemHeight = std::max(1, Value);
    UpdateScrollRange();
    viewport()->update();
  }
  int TopIndex() const { return verticalScrollBar()->value(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(viewport());
    const QFontMetrics Metrics = fontMetrics();
    const int Top = TopIndex();
    const int Last = std::min(Count() - 1, Top + RowsInView());
    for (int Index = Top; Index <= Last; ++Index) {
      const QRect Row(0, (Index - Top) * FItemHeight, viewport()->width(), FItemHeight);
      const bool Selected = Index == FSelected;
      if (Selected) Painter.fillRect(Row, palette().color(QPalette::Highlight));
      Painter.setPen(palette().color(Selected ? QPalette::HighlightedText : QPalette::Text));
      const int Baseline = Row.top() + (FItemHeight - Metrics.height()) / 2 + Metrics.ascent();
      Painter.drawText(Row.left() + 2, Baseline, QString::fromStdString(Item(Index)));
      if (Selected && hasFocus()) {
        QStyleOptionFocusRect Option;
        Option.initFrom(this);
        Option.rect = Row;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &Option, &Painter, this);
      }
    }
  }

  void resizeEvent(QResizeEvent* Event) override {
    QAbstractScrollArea::resizeEvent(Event);
    UpdateScrollRange();
  }

  void scrollContentsBy(int, int) override { viewport()->update(); }

  void mousePressEvent(QMouseEvent* Event) override {
    const int Index = TopIndex() + Event->position().toPoint().y() / FItemHeight;
    if (Index < Count()) Select(Index);
  }

  void keyPressEvent(QKeyEvent* Event) override {
    const int Page = std::max(1, FullRowsInView() - 1);
    int Target = FSelected;
    switch (Event->key()) {
      case Qt::Key_Up:
        Target = std::max(0, FSelected - 1);
        break;
      case Qt::Key_Down:
        Target = FSelected + 1;
        break;
      case Qt::Key_PageUp:
        Target = std::max(0, FSelected - Page);
        break;
      case Qt::Key_PageDown:
        Target = FSelected + Page;
        break;
      case Qt::Key_Home:
        Target = 0;
        break;
      case Qt::Key_End:
        Target = Count() - 1;
        break;
      default:
        QAbstractScrollArea::keyPressEvent(Event);
        return;
    }
    if (Count() > 0) Select(std::clamp(Target, 0, Count() - 1));
  }

  void focusInEvent(QFocusEvent* Event) override {
    QAbstractScrollArea::focusInEvent(Event);
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* Event) override {
    QAbstractScrollArea::focusOutEvent(Event);
    viewport()->update();
  }

 private:
  int RowsInView() const { return viewport()->height() / FItemHeight + 1; }
  int FullRowsInView() const { return std::max(1, viewport()->height() / FItemHeight); }

  void UpdateScrollRange() {
    verticalScrollBar()->setRange(0, std::max(0, Count() - FullRowsInView()));
    verticalScrollBar()->setPageStep(FullRowsInView());
  }

  void Select(int Index) {
    FSelected = Index;
    if (Index < TopIndex()) verticalScrollBar()->setValue(Index);
    if (Index >= TopIndex() + FullRowsInView())
      verticalScrollBar()->setValue(Index - FullRowsInView() + 1);
    viewport()->update();
  }

  struct TEntry {
    uint32_t Block;
    uint32_t Offset;
    uint32_t Length;
  };
  static constexpr size_t BlockBytes = size_t{1} << 20;
  std::vector<std::string> FBlocks;
  std::vector<TEntry> FEntries;
  int FItemHeight = 13;
  int FSelected = -1;
};

QWidget* WindowOf(TForm& Owner) {
  return Owner.Native().Window;
}

TListWidget& ListOf(const TControl& Control) {
  return *static_cast<TListWidget*>(Control.Native().Widget);
}

}  // namespace

// --- TControl

TControl::TControl(TForm& Owner, std::unique_ptr<Impl> Native)
    : FOwner(Owner), FImpl(std::move(Native)) {
  FImpl->TabOrder = static_cast<int>(Owner.Controls().size());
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

const TAnchors& TControl::Anchors() const {
  return FImpl->Anchors;
}

void TControl::SetAnchors(const TAnchors& Value) {
  FImpl->Anchors = Value;
  FImpl->Design = FImpl->Widget->geometry();
  FImpl->DesignClient = WindowOf(FOwner)->size();
}

int TControl::TabOrder() const {
  return FImpl->TabOrder;
}

void TControl::SetTabOrder(int Value) {
  FImpl->TabOrder = Value;
  FOwner.Native().Window->ApplyTabOrder();
}

bool TControl::TabStop() const {
  return FImpl->TabStop;
}

void TControl::SetTabStop(bool Value) {
  FImpl->TabStop = Value;
  if (FImpl->Widget->focusPolicy() != Qt::NoFocus) {
    FImpl->Widget->setFocusPolicy(Value ? Qt::StrongFocus : Qt::ClickFocus);
  }
  FOwner.Native().Window->ApplyTabOrder();
}

bool TControl::Focused() const {
  return FImpl->Widget->hasFocus();
}

void TControl::SetFocus() {
  FImpl->Widget->setFocus(Qt::OtherFocusReason);
}

// --- TLabel

TLabel::TLabel(TForm& Owner)
    : TControl(Owner, std::make_unique<Impl>(new TLabelWidget(*this, WindowOf(Owner)))) {}

const std::string& TLabel::Caption() const {
  return FCaption;
}

void TLabel::SetCaption(const std::string& Value) {
  FCaption = Value;
  Native().Widget->update();
}

TAlignment TLabel::Alignment() const {
  return FAlignment;
}

void TLabel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  Native().Widget->update();
}

TTextLayout TLabel::Layout() const {
  return FLayout;
}

void TLabel::SetLayout(TTextLayout Value) {
  FLayout = Value;
  Native().Widget->update();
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

const std::string& TButton::Caption() const {
  return FCaption;
}

void TButton::SetCaption(const std::string& Value) {
  FCaption = Value;
  static_cast<QPushButton*>(Native().Widget)->setText(ToDisplayString(Value));
}

void TButton::Click() {
  if (FOnClick) FOnClick(this);
}

// --- TStrings, TListBox

int TStrings::Add(const std::string& Text) {
  return ListOf(FOwner).Add(Text);
}
int TStrings::Count() const {
  return ListOf(FOwner).Count();
}
std::string TStrings::operator[](int Index) const {
  return ListOf(FOwner).Item(Index);
}

TListBox::TListBox(TForm& Owner)
    : TControl(Owner, std::make_unique<Impl>(new TListWidget(WindowOf(Owner)))), FItems(*this) {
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
