// Navigation, page windows, placement and resizing of the property sheet,
// on pages whose hooks answer from a script.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QRegion>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/support/UiLogCapture.h"
#include "ui/support/UiTestSupport.h"
#include "ui/winlayer/Application.h"
#include "ui/winlayer/PageBase.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/winlayer/WindowHandles.h"

namespace {

using namespace winlayer;

// Every hook records its call ("7006 active") and answers its script.
class ScriptedPage : public PageBase {
 public:
  // The journal is shared by the pages of a test and not owned, so it must outlive them.
  ScriptedPage(int id, std::vector<std::string>* journal, bool exterior = false) : PageBase(id), journal_(journal) {
    if (exterior)
      SetHideHeader(true);
    else
      SetHeader(6017, 6018);
  }
  // A hook left empty answers 0, which lets the sheet do its usual step. Tests may replace a
  // script between two presses.
  std::function<intptr_t()> onSetActive, onNext, onBack, onFinish, onQueryCancel;
  intptr_t OnSetActive() override { return Call("active", onSetActive); }
  intptr_t OnWizardNext() override { return Call("next", onNext); }
  intptr_t OnWizardBack() override { return Call("back", onBack); }
  intptr_t OnWizardFinish() override { return Call("finish", onFinish); }
  intptr_t OnQueryCancel() override { return Call("querycancel", onQueryCancel); }
  void OnReset() override { journal_->push_back(std::to_string(DialogId()) + " reset"); }

 private:
  // The call is recorded before the script runs. A script that reads the journal therefore finds
  // its own line there, and an activation it causes is listed after it.
  intptr_t Call(const char* what, const std::function<intptr_t()>& hook) {
    journal_->push_back(std::to_string(DialogId()) + " " + what);
    return hook ? hook() : 0;
  }
  std::vector<std::string>* journal_;
};

// The sheet is handed references to pages that the map owns. Members are destroyed in reverse
// order, so the sheet goes first, then the pages, then the journal they write to.
class PropertySheetTest : public ::testing::Test {
 protected:
  // Adds the pages in the order of the ids, which is the order Next and Back follow. No window
  // exists yet: a test calls Create or DoModal itself.
  void Build(const std::vector<int>& ids, bool wizard = true) {
    sheet = std::make_unique<PropertySheet>(wizard);
    for (int id : ids) {
      // These three ids are the exterior pages, which hide the header; the others get header
      // texts.
      pages[id] = std::make_unique<ScriptedPage>(id, &journal, id == 7006 || id == 7012 || id == 7013);
      sheet->AddPage(*pages[id]);
    }
  }
  void TearDown() override {
    // The window is taken down while the pages still exist, and the events it leaves behind are
    // processed before the members are destroyed.
    if (sheet) sheet->DestroyWindow();
    ProcessEvents();
  }
  ScriptedPage& page(int id) { return *pages.at(id); }
  // Returns the lines recorded since the last call and leaves the journal empty, so each check
  // covers just the steps before it.
  std::vector<std::string> Take() { return std::exchange(journal, {}); }

  std::vector<std::string> journal;
  std::map<int, std::unique_ptr<ScriptedPage>> pages;
  std::unique_ptr<PropertySheet> sheet;
};

TEST_F(PropertySheetTest, NextAndBackFollowTheAddOrderAndTheHooksAnswers) {
  Build({7006, 7007, 7008, 7009, 7012});
  ASSERT_TRUE(sheet->Create());
  EXPECT_EQ(sheet->CurrentDialogId(), 7006);
  EXPECT_EQ(Take(), std::vector<std::string>{"7006 active"});

  sheet->PressButton(PSBTN_NEXT);
  EXPECT_EQ(sheet->CurrentDialogId(), 7007);
  // Jumping over 7008 makes the two orders differ: the page visited before is 7007, the one added
  // before 7009 is 7008.
  sheet->SetCurSelId(7009);
  ASSERT_EQ(sheet->CurrentDialogId(), 7009);
  // Back goes to the previous page in add order, not the last visited.
  sheet->PressButton(PSBTN_BACK);
  EXPECT_EQ(sheet->CurrentDialogId(), 7008);
  Take();

  struct Case {
    intptr_t answer;
    int shown;
  } cases[] = {{-1, 7008}, {7012, 7012}};
  // From 7008 the add order would lead to 7009. The answer -1 stays on the page, and a dialog id
  // goes straight to that page, here past 7009.
  for (const Case& c : cases) {
    sheet->SetCurSelId(7008);
    // The script refers to the case of this round, and is replaced in the next round before Next
    // is pressed again.
    page(7008).onNext = [&] { return c.answer; };
    sheet->PressButton(PSBTN_NEXT);
    EXPECT_EQ(sheet->CurrentDialogId(), c.shown) << c.answer;
  }
  // Without this refusal Back would lead to 7009, the page added before 7012.
  page(7012).onBack = [] { return intptr_t{-1}; };
  sheet->PressButton(PSBTN_BACK);
  EXPECT_EQ(sheet->CurrentDialogId(), 7012);
}

TEST_F(PropertySheetTest, ActivationAnswersRedirectOrRefuse) {
  Build({7006, 7007, 7008, 7010, 7012});
  ASSERT_TRUE(sheet->Create());
  page(7007).onSetActive = [] { return intptr_t{7010}; };
  sheet->SetCurSelId(7007);
  EXPECT_EQ(sheet->CurrentDialogId(), 7010);
  // The redirecting page made its window but was never shown.
  EXPECT_NE(page(7007).Window(), nullptr);
  EXPECT_TRUE(page(7007).Window()->isHidden());

  page(7008).onSetActive = [] { return intptr_t{-1}; };
  Take();
  // A refused activation is reported to the caller as false. The page shown before stays and is
  // not activated a second time, so the journal holds one line.
  EXPECT_FALSE(sheet->SetCurSelId(7008));
  EXPECT_EQ(sheet->CurrentDialogId(), 7010);
  EXPECT_EQ(Take(), (std::vector<std::string>{"7008 active"}));
}

TEST_F(PropertySheetTest, ASelectionMadeInsideAHookIsAppliedOnceWhenItReturns) {
  Build({7006, 7009, 7013, 7012});
  ASSERT_TRUE(sheet->Create());
  // Next answers -1 after selecting the final page: the selection stands.
  page(7006).onNext = [&] {
    sheet->SetCurSelId(7012);
    EXPECT_EQ(sheet->CurrentDialogId(), 7006);  // not yet
    return intptr_t{-1};
  };
  Take();
  // The selection waits until the hook has returned. The -1 stops the step to 7009 but does not
  // drop the waiting selection, so 7012 is activated, and just once.
  sheet->PressButton(PSBTN_NEXT);
  EXPECT_EQ(sheet->CurrentDialogId(), 7012);
  EXPECT_EQ(Take(), (std::vector<std::string>{"7006 next", "7012 active"}));

  // An activation that selects the final page and answers its id shows it
  // once.
  page(7013).onSetActive = [&] {
    sheet->SetCurSelId(7012);
    return intptr_t{7012};
  };
  // The waiting selection and the answer name the same page. Applying both would record "7012
  // active" twice.
  sheet->SetCurSelId(7013);
  EXPECT_EQ(sheet->CurrentDialogId(), 7012);
  EXPECT_EQ(Take(), (std::vector<std::string>{"7013 active", "7012 active"}));

  // A dialog id answered wins over a selection made inside.
  page(7009).onSetActive = [&] {
    sheet->SetCurSelId(7012);
    return intptr_t{7006};
  };
  // The sheet stands on 7012 here, so ending on 7006 can come from the answer alone and not from
  // the selection or from staying put.
  sheet->SetCurSelId(7009);
  EXPECT_EQ(sheet->CurrentDialogId(), 7006);
}

TEST_F(PropertySheetTest, PagesThatRedirectToEachOtherStopAfterThePageCount) {
  UiLogCapture log;
  Build({7006, 7007, 7008});
  ASSERT_TRUE(sheet->Create());
  page(7007).onSetActive = [] { return intptr_t{7008}; };
  page(7008).onSetActive = [] { return intptr_t{7007}; };
  Take();
  // With three pages the chain is 7007, 7008, 7007 and then stops. The page activated last is
  // shown although it answered with another id; without the limit the two would go on for ever.
  sheet->SetCurSelId(7007);
  EXPECT_EQ(Take().size(), 3u);
  EXPECT_EQ(sheet->CurrentDialogId(), 7007);
  EXPECT_EQ(sheet->RedirectLimitHits(), 1);
  EXPECT_TRUE(log.Has("redirected 3 times", 10));
}

TEST_F(PropertySheetTest, PageWindowsAreMadeAtFirstActivationAndExteriorOnesSaySo) {
  Build({7006, 7007, 7009});
  ASSERT_TRUE(sheet->Create());
  EXPECT_EQ(page(7009).Window(), nullptr);
  EXPECT_EQ(page(7009).Handle(), nullptr);
  // The property's presence is the mark, whatever its value: interior pages do not have it at all.
  EXPECT_TRUE(page(7006).Window()->property("IsExterior").isValid());
  sheet->SetCurSelId(7009);
  ASSERT_NE(page(7009).Window(), nullptr);
  EXPECT_FALSE(page(7009).Window()->property("IsExterior").isValid());
  // The widget is read once more after DestroyWindow, so it has to survive that call. Events are
  // processed only after the last use of this pointer.
  QWidget* exterior = page(7006).Window();
  HWND handle = page(7006).Handle();
  sheet->DestroyWindow();
  EXPECT_EQ(page(7006).Window(), nullptr);
  // A handle kept from before must no longer lead to a widget once the page's window is destroyed.
  EXPECT_EQ(WidgetOf(handle), nullptr);
  EXPECT_FALSE(exterior->property("IsExterior").isValid());
  ProcessEvents();
}

TEST_F(PropertySheetTest, NotificationsFromAForeignSenderAreNotHandled) {
  Build({7006, 7007});
  ASSERT_TRUE(sheet->Create());
  page(7006).onNext = [] { return intptr_t{7007}; };
  QWidget other;
  // A valid, registered handle that belongs to neither the sheet nor the page, so the refusal
  // depends on who sends and not on a bad handle.
  HWND foreign = RegisterWindow(&other);
  EXPECT_EQ(page(7006).Notify(PSN_WIZNEXT, foreign), kNotHandled);
  EXPECT_EQ(page(7006).Notify(PSN_WIZNEXT, nullptr), kNotHandled);
  // The sheet and the page itself are accepted as senders, and the script's answer comes back
  // unchanged.
  EXPECT_EQ(page(7006).Notify(PSN_WIZNEXT, sheet->Handle()), 7007);
  EXPECT_EQ(page(7006).Notify(PSN_WIZNEXT, page(7006).Handle()), 7007);
  // This code has no hook behind it, so even the sheet gets kNotHandled.
  EXPECT_EQ(page(7006).Notify(PSN_GETOBJECT, sheet->Handle()), kNotHandled);
  // Done before the widget leaves scope, so that no handle is left pointing at it.
  UnregisterWindow(&other);
}

TEST_F(PropertySheetTest, PagesArePlacedByTheDividers) {
  Build({7006, 7007});
  ASSERT_TRUE(sheet->Create());
  const QSize client = sheet->ClientSize();
  const Control upper = sheet->Frame().control(kHeaderDivider), lower = sheet->Frame().control(kButtonDivider);
  // The dividers are put at round positions by hand, so the expected rectangles do not depend on
  // the template or the font.
  upper.Widget()->setGeometry(0, 60, client.width(), 2);
  lower.Widget()->setGeometry(0, 400, client.width(), 2);
  // Moving a divider widget this way does not go through the sheet, so the page already shown is
  // placed again explicitly.
  sheet->PlacePage(page(7006));
  // An exterior page starts at the top of the window and runs down to the lower divider, over the
  // header's area.
  EXPECT_EQ(page(7006).Window()->geometry(), QRect(0, 0, client.width(), 400));
  sheet->SetCurSelId(7007);
  // An interior page keeps 11 pixels from each side and from the dividers' top edges: it starts at
  // 60 + 11 = 71 and ends at 71 + 318 = 389, which is 400 - 11.
  EXPECT_EQ(page(7007).Window()->geometry(), QRect(11, 71, client.width() - 22, 318));
}

TEST_F(PropertySheetTest, AnyPartOfTheWindowRepaintedAloneLooksAsInTheWholePicture) {
  Build({7007, 7008});
  ASSERT_TRUE(sheet->Create());
  QDialog* window = sheet->Window();
  // (A region is drawn with its bounding corner at the offset given.)
  const auto render = [&](const QRect& region) {
    QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
    // A colour the window is not expected to use: a pixel that a partial repaint leaves out stays
    // magenta and differs from the whole picture.
    image.fill(Qt::magenta);
    window->render(&image, region.topLeft(), QRegion(region));
    return image;
  };
  const QImage whole = render(window->rect());
  const int headerBottom = sheet->Frame().control(kHeaderDivider).Geometry().top();
  // The header's lower edge with the page's top, a piece of the title, the
  // header's bitmap corner, the page area alone.
  for (const QRect& part : {QRect(0, headerBottom - 8, window->width(), 20), QRect(20, 8, 40, 12),
                            QRect(window->width() - 30, 10, 20, 20), page(7007).Window()->geometry()}) {
    const QImage image = render(part);
    // Just the part is compared, as the rest of the image is still magenta. QRect's bottom and
    // right are the last pixels inside, hence the <= in both loops.
    for (int y = part.top(); y <= part.bottom(); ++y)
      for (int x = part.left(); x <= part.right(); ++x)
        ASSERT_EQ(image.pixel(x, y), whole.pixel(x, y)) << x << "," << y << " of " << part.x() << "," << part.y();
  }
}

TEST_F(PropertySheetTest, ResizingMovesTheButtonsAndStretchesTheDividers) {
  Build({7006, 7007});
  ASSERT_TRUE(sheet->Create());
  ASSERT_TRUE(sheet->IsResizingReady());
  const ControlHost& frame = sheet->Frame();
  std::map<int, QRect> before;
  for (int id : {kBackButton, kNextButton, kFinishButton, kCancelButton, kHeaderDivider, kButtonDivider})
    before[id] = frame.control(id).Geometry();
  const QRect title = page(7006).control(8035).Geometry();
  QDialog* window = sheet->Window();
  // The first size is also the smallest, so the layout only ever has to grow from the recorded
  // places.
  EXPECT_EQ(window->minimumSize(), window->size());
  // The geometries are read straight after this, with no events processed in between, so the sheet
  // must lay itself out during the resize.
  window->resize(window->width() + 100, window->height() + 50);
  for (int id : {kBackButton, kNextButton, kFinishButton, kCancelButton})
    EXPECT_EQ(frame.control(id).Geometry(), before[id].translated(100, 50)) << id;
  // The header divider keeps its place and height and grows 100 to the right. The lower one also
  // moves down 50, so the added height goes to the page area between them.
  EXPECT_EQ(frame.control(kHeaderDivider).Geometry(), before[kHeaderDivider].adjusted(0, 0, 100, 0));
  EXPECT_EQ(frame.control(kButtonDivider).Geometry(), before[kButtonDivider].translated(0, 50).adjusted(0, 0, 100, 0));
  // The current page follows the new frame; a page with an empty map keeps
  // its controls where they were.
  EXPECT_EQ(page(7006).Window()->height(), frame.control(kButtonDivider).Geometry().top());
  EXPECT_EQ(page(7006).control(8035).Geometry(), title);
}

TEST_F(PropertySheetTest, ModalCancelAsksTheCurrentPageAndResetsThePages) {
  Build({7006, 7007});
  int answered = 0;
  // The first query answers 1, which keeps the sheet open; the second answers 0 and lets it close.
  page(7006).onQueryCancel = [&] { return intptr_t{++answered == 1 ? 1 : 0}; };
  int result = -1;
  // DoModal does not return until the sheet ends, so the presses are queued beforehand and run
  // inside its loop.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        sheet->PressButton(PSBTN_CANCEL);  // kept open
        EXPECT_NE(sheet->Window(), nullptr);
        sheet->PressButton(PSBTN_CANCEL);
      },
      Qt::QueuedConnection);
  result = sheet->DoModal();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(sheet->Handle(), nullptr);
  // 7007 was never activated and gets no reset.
  EXPECT_EQ(Take(), (std::vector<std::string>{"7006 active", "7006 querycancel", "7006 querycancel", "7006 reset"}));
}

TEST_F(PropertySheetTest, FinishEndsAModalSheetUnlessThePageRefuses) {
  Build({7006, 7012});
  // The count includes the line for this very call. The first press finds "7006 active" and "7006
  // finish", which is 2, and refuses with 1. The second finds the three lines set below plus its
  // own, which is 4, and agrees with 0.
  page(7006).onFinish = [&] { return intptr_t{Take().size() > 2 ? 0 : 1}; };
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        sheet->SetFinishText(u"Close");
        // Setting the finish text also takes the Back button away.
        EXPECT_FALSE(sheet->Frame().control(kBackButton).IsVisible());
        EXPECT_EQ(sheet->Frame().control(kFinishButton).Text(), u"Close");
        sheet->PressButton(PSBTN_FINISH);  // refused: the journal held one line
        journal = {"a", "b", "c"};
        // Posted rather than called, so this press arrives through the message loop that DoModal
        // runs.
        PostWindowMessage(sheet->Handle(), PSM_PRESSBUTTON, PSBTN_FINISH, 0);
      },
      Qt::QueuedConnection);
  // A finished sheet answers 1, where a cancelled one answers 0.
  EXPECT_EQ(sheet->DoModal(), 1);
}

TEST_F(PropertySheetTest, TheLoopsFilterEndsTheLoopOnceTheWindowIsGone) {
  Build({7006});
  ASSERT_TRUE(sheet->Create());
  win::MSG message;
  message.message = win::WM_USER;
  // While the window exists, the filter leaves an ordinary message to the loop.
  EXPECT_FALSE(sheet->PreTranslateMessage(message));
  sheet->DestroyWindow();
  // With the window gone the filter claims the message and posts a quit. The loop below returns
  // because that quit is already waiting.
  EXPECT_TRUE(sheet->PreTranslateMessage(message));
  EXPECT_EQ(RunMessageLoop(), 0);  // the quit it posted
}

TEST_F(PropertySheetTest, TheTabFormPlacesPagesInsideTheTabControl) {
  Build({7007, 7008}, false);
  ASSERT_TRUE(sheet->Create());
  const QRect tab = sheet->Frame().control(kTabControl).Geometry();
  const QRect placed = page(7007).Window()->geometry();
  // The page keeps 4 pixels from the tab control's left, right and lower edges. At the top it
  // starts lower than that, leaving room for the row of tabs.
  EXPECT_EQ(placed.left(), tab.left() + 4);
  EXPECT_EQ(placed.width(), tab.width() - 8);
  // QRect::bottom() is the last row inside, so 1 is added on both sides to compare the edges
  // themselves.
  EXPECT_EQ(placed.bottom() + 1, tab.bottom() + 1 - 4);
  EXPECT_GT(placed.top(), tab.top() + 4);
}

}  // namespace
