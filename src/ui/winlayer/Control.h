#pragma once
// One control of a page or dialog, by id, with the typed operations that
// stand in for the control messages (SetDlgItemText, ShowWindow,
// EnableWindow, the check states, CB_*, PBM_*, TBM_*, the list-view calls
// and EM_SCROLL). A control that does not exist answers every operation
// with nothing done and the zero value.

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include <string>

class QFont;
class QPixmap;

namespace winlayer {

class ListView;

// Control notifications as they reach a host's command handler.
inline constexpr int BN_CLICKED = 0;
inline constexpr int CBN_SELCHANGE = 1;
inline constexpr int EN_CHANGE = 0x0300;
inline constexpr int LVN_ITEMCHANGED = -101;

// Check states.
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;

class Control {
 public:
  Control() = default;
  Control(int id, std::string kind, QWidget* widget) : id_(id), kind_(std::move(kind)), widget_(widget) {}

  bool Exists() const { return !widget_.isNull(); }
  int Id() const { return id_; }
  const std::string& Kind() const { return kind_; }
  QWidget* Widget() const { return widget_.data(); }

  // Texts: UTF-16, or narrow text in the process code page.
  void SetText(const std::u16string& text);
  void SetTextA(const std::string& text);
  std::u16string Text() const;
  std::string TextA() const;

  void Show(bool visible);
  // Its own flag: a control of a hidden window can be "visible".
  bool IsVisible() const;
  void Enable(bool enabled);
  bool IsEnabled() const;
  void SetFocus();
  void SetFont(const QFont& font);
  QRect Geometry() const;
  void SetGeometry(const QRect& rect);
  // Icons and bitmaps of a picture control.
  void SetPicture(const QPixmap& picture);
  bool HasPicture() const;

  // Buttons.
  void SetCheck(int state);
  int GetCheck() const;

  // Edits.
  void SetLimitText(int characters);
  int LimitText() const;
  void ScrollLines(int lines);  // EM_SCROLL; negative up
  void ScrollToEnd();
  int FirstVisibleLine() const;

  // Combo boxes.
  int AddString(const std::u16string& text);
  // CB_INSERTSTRING: at `index`, or at the end when it is out of range;
  // the index it got.
  int InsertString(int index, const std::u16string& text);
  void DeleteString(int index);
  void ResetContent();
  int GetCount() const;
  void SetCurSel(int index);
  int GetCurSel() const;
  std::u16string GetItemText(int index) const;

  // Progress bars (PBM_SETRANGE32, PBM_SETPOS) and sliders (TBM_*).
  void SetRange(int minimum, int maximum);
  int RangeMin() const;
  int RangeMax() const;
  void SetPos(int position);
  int GetPos() const;

  // Report list views (the whole interface through AsListView).
  ListView* AsListView() const;
  void InsertColumn(int column, const std::u16string& heading, int width);
  int InsertItem(int row, const std::u16string& text);
  void SetItemText(int row, int column, const std::u16string& text);
  std::u16string GetItemText(int row, int column) const;
  int GetItemCount() const;
  void DeleteAllItems();
  int GetSelectedItem() const;
  void SelectItem(int row);

 private:
  int id_ = 0;
  std::string kind_;
  QPointer<QWidget> widget_;
};

}  // namespace winlayer
