// The window's controls: label, single-line edit box, push button and list box.
//
// A control is created with the form that owns it and lives as long as that
// form (see TForm::CreateComponent). Places and sizes are in pixels of the
// form's client area, for a screen of 96 pixels per inch.
//
// Texts are std::string of 8-bit bytes, never converted. Each byte is shown
// as exactly one character (see controls_text.h), so a text read from a
// serial line appears on screen byte for byte, control bytes included.
#pragma once

#include <memory>
#include <string>

#include "toolkit/object.h"

class TForm;

// The edges of the owner's client area to which a control keeps its
// distance when the form is resized. A control anchored to neither of two
// opposite edges keeps its centre between them.
struct TAnchors {
  bool Left = true;
  bool Top = true;
  bool Right = false;
  bool Bottom = false;
};

enum class TAlignment { taLeftJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter };

class TControl : public TObject {
 public:
  ~TControl() override;

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  // Places the control; the anchors then keep the distances it has now to
  // the edges of the owner's client area.
  void SetBounds(int Left, int Top, int Width, int Height);

  const TAnchors& Anchors() const;
  void SetAnchors(const TAnchors& Value);

  // Position in the owner's tab order, counted from 0. A control without a
  // tab stop never takes the focus by the Tab key.
  int TabOrder() const { return FTabOrder; }
  void SetTabOrder(int Value);
  bool TabStop() const { return FTabStop; }

  void SetFocus();

  // The backend's state of the control (the native widget or window).
  struct Impl;
  Impl& Native() const { return *FImpl; }

 protected:
  TControl(TForm& Owner, std::unique_ptr<Impl> Native);
  void SetTabStop(bool Value);

 private:
  void ShowTabStop();  // by the backend

  TForm& FOwner;
  std::unique_ptr<Impl> FImpl;
  TAnchors FAnchors;
  int FTabOrder = 0;
  bool FTabStop = false;
};

// A caption that takes no focus. Drawn from the label's top-left corner on a
// background of the form's colour, or aligned as Alignment and Layout say.
// A CR LF in the caption starts a new line; lines are never wrapped and are
// cut at the label's right edge. The label never resizes itself (AutoSize is
// false).
class TLabel : public TControl {
 public:
  explicit TLabel(TForm& Owner);

  const std::string& Caption() const;
  void SetCaption(const std::string& Value);

  TAlignment Alignment() const;
  void SetAlignment(TAlignment Value);
  TTextLayout Layout() const;
  void SetLayout(TTextLayout Value);

 private:
  void ShowCaption();  // by the backend

  std::string FCaption;
  TAlignment FAlignment = TAlignment::taLeftJustify;
  TTextLayout FLayout = TTextLayout::tlTop;
};

// A single-line text box: no length limit, no filter on what is typed.
// When it takes the focus by the keyboard or as the form's first control,
// its whole text is selected, so that typing replaces it. Enter is not
// passed on to any button.
class TEdit : public TControl {
 public:
  explicit TEdit(TForm& Owner);

  std::string Text() const;  // what the box holds now, typed text included
  void SetText(const std::string& Value);
  void SelectAll();
  std::string SelText() const;
};

// A push button. A click, by mouse or by the space key while it has the
// focus, runs the handler bound at that moment; an exception that escapes
// the handler goes to TApplication::HandleException. The button is never
// the form's default or cancel button.
class TButton : public TControl {
 public:
  explicit TButton(TForm& Owner);

  const std::string& Caption() const;
  void SetCaption(const std::string& Value);

  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent Handler) { FOnClick = std::move(Handler); }

  // Runs the handler bound now, as a click of the operator would.
  void Click();

 private:
  void ShowCaption();  // by the backend

  std::string FCaption;
  TNotifyEvent FOnClick;
};

// The items of a list box: an ordered list of texts, only ever appended to.
class TStrings {
 public:
  explicit TStrings(TControl& Owner) : FOwner(Owner) {}
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  // Appends Text, in UTF-8, as the new last item and returns its index.
  // Received bytes are turned into text with BytesAsText (controls_text.h).
  int Add(const std::string& Text);
  int Count() const;
  std::string operator[](int Index) const;

 private:
  TControl& FOwner;
};

// A list of one-line entries in rows of ItemHeight pixels, starting at the
// top. Not sorted; a vertical scroll bar appears once there are more entries
// than rows in view; an entry wider than the list is cut at its right edge
// (no sideways scrolling); appending does not scroll. One entry at a time can
// be selected. Built to stay quick with hundreds of thousands of entries.
class TListBox : public TControl {
 public:
  explicit TListBox(TForm& Owner);

  int ItemHeight() const;
  void SetItemHeight(int Value);

  TStrings& Items() { return FItems; }
  const TStrings& Items() const { return FItems; }

  // Index of the first entry in view (the scroll position).
  int TopIndex() const;

 private:
  TStrings FItems;
};
