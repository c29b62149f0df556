#pragma once
// The window of a page: hands its messages, size changes and painting to
// the page object.

#include <QtWidgets/QWidget>

#include "ui/winlayer/WindowMessage.h"

namespace winlayer {

class PageBase;

class PageWindow : public QWidget, public WindowMessageTarget {
 public:
  PageWindow(PageBase& page, QWidget* parent);
  ~PageWindow() override;
  PageBase& Page() const { return page_; }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  PageBase& page_;
};

}  // namespace winlayer
