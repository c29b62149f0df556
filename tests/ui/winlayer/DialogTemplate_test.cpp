// The dialog table's text form, a language's own templates, dialog units
// and the typed control operations with their notifications.

#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QTextCursor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/text/LanguageTable.h"
#include "foundation/text/ResourceInstance.h"
#include "ui/support/UiLogCapture.h"
#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/DialogTemplate.h"

namespace {

using namespace winlayer;

TEST(DialogTable, BrokenLinesAreSkippedAndTheRestIsKept) {
  const char* text =
      "# comment\n"
      "100\t0\tdialog\tTitle\t0\t0\t200\t100\t\n"
      "100\t1\tbutton\tOK\t10\t80\t50\t14\tdefault\n"
      "100\t2\tbutton\tCancel\t70\t80\t50\n"         // too few fields
      "100\t3\twidget\tx\t0\t0\t1\t1\t\n"            // unknown kind
      "100\t4\tstatic\tbad \\q escape\t0\t0\t1\t1\t\n"
      "100\t5\tstatic\t\\\"quoted\\\"\t0\t0\t1\tbig\t\n"
      "100\t6\tedit\t\t10\t10\t100\t12\tpassword  readonly\r\n"
      "101\t7\tstatic\torphan\t0\t0\t1\t1\t\n"       // no dialog line
      "100\t0\tdialog\tAgain\t0\t0\t1\t1\t\n";      // the dialog twice
  std::vector<std::string> skipped;
  DialogTable table = ParseDialogTable(text, &skipped);
  ASSERT_EQ(table.size(), 1u);
  const DialogTemplate& dialog = table.at(100);
  EXPECT_EQ(dialog.caption, u"Title");
  EXPECT_EQ(dialog.width, 200);
  ASSERT_EQ(dialog.controls.size(), 2u);
  EXPECT_TRUE(dialog.Find(1)->Has("default"));
  // Neither the double space between the styles nor the carriage return at the line's end may
  // produce a style of its own.
  EXPECT_EQ(dialog.Find(6)->styles, (std::vector<std::string>{"password", "readonly"}));
  EXPECT_EQ(skipped.size(), 6u);
  EXPECT_NE(skipped[0].find("line 4"), std::string::npos);
}

TEST(DialogTable, TheProgramsTemplatesParseWhole) {
  const DialogTable& program = ProgramDialogs();
  for (int id : {7006, 7007, 7008, 7009, 7010, 7011, 7012, 7013, 7014, 7015, 7016, 7017, 7022, 7025, 7027, 7043})
    EXPECT_TRUE(program.count(id)) << id;
  EXPECT_NE(program.at(7013).Find(8054), nullptr);
  // The style is looked up on the parsed control, so this also shows that the program's own table
  // keeps its style words.
  EXPECT_TRUE(program.at(7006).Find(8060)->Has("hidden"));
}

TEST(DialogTable, ALanguagesFileReplacesTheProgramsTemplatesForItsModule) {
  UiLogCapture log;
  // LOADER_HOME must be set for the tests, because a std::string cannot be made from the null that
  // getenv gives otherwise.
  const std::string folder = std::string(std::getenv("LOADER_HOME"));
  SetLanguageTableFolder(folder);
  // The stream is a temporary, destroyed at the end of this statement. The file is therefore
  // written out and closed before LoadLanguageDialogs reads it.
  std::ofstream(folder + "/dialogs-1031.tsv")
      << "7006\t0\tdialog\tWillkommen\t0\t0\t317\t193\t\n"
         "7006\t8035\tstatic\tWillkommen beim Assistenten\t115\t8\t195\t24\t\n"
         "7006\tx\tstatic\tkaputt\t0\t0\t1\t1\t\n";
  // The handle serves here only as a key that ties the templates to a resource instance; no module
  // is loaded for it.
  HMODULE module = reinterpret_cast<HMODULE>(0x7777);
  std::vector<std::string> skipped;
  // A broken line does not make the load fail: the third line is reported and the rest is used. A
  // language without a file, 1036 below, does fail.
  ASSERT_TRUE(LoadLanguageDialogs(1031, module, &skipped));
  EXPECT_EQ(skipped.size(), 1u);
  EXPECT_TRUE(log.Has("dialogs-1031.tsv: line 3"));
  EXPECT_FALSE(LoadLanguageDialogs(1036, module, nullptr));

  SetResourceInstance(module);
  EXPECT_EQ(FindDialogTemplate(7006)->caption, u"Willkommen");
  // Compares addresses, so the result must be the program's own template and not a copy of it.
  EXPECT_EQ(FindDialogTemplate(7009), &ProgramDialogs().at(7009));  // not in the language's file
  EXPECT_EQ(FindDialogTemplate(4242), nullptr);
  EXPECT_TRUE(log.Has("No template for dialog 4242", 1));
  // The instance is reset before the language's templates are freed, so no lookup is made for a
  // module whose templates are gone. After that 7006 is the program's own again.
  SetResourceInstance(nullptr);
  FreeLanguageDialogs(module);
  EXPECT_EQ(FindDialogTemplate(7006)->caption, u"Welcome");
  SetLanguageTableFolder("");
}

// Keeps the notifications in the order they arrive, so the tests can compare the whole sequence,
// including repeats.
class Host : public ControlHost {
 public:
  void OnCommand(int id, int code) override { commands.emplace_back(id, code); }
  std::vector<std::pair<int, int>> commands;
};

// The units of the last font asked are kept: another font must be measured
// afresh, and the first one's units come back unchanged.
TEST(Controls, DialogUnitsFollowTheFont) {
  QFont small = QApplication::font();
  small.setPixelSize(10);
  QFont large = small;
  large.setPixelSize(30);
  // Asks for small, then large, then small again, so each call after the first follows one for a
  // different font.
  const DialogUnits first = DialogUnits::Of(small);
  const DialogUnits bigger = DialogUnits::Of(large);
  EXPECT_GT(bigger.charWidth, first.charWidth);
  EXPECT_GT(bigger.charHeight, first.charHeight);
  EXPECT_EQ(bigger.charHeight, QFontMetrics(large).height());
  const DialogUnits again = DialogUnits::Of(small);
  EXPECT_EQ(again.charWidth, first.charWidth);
  EXPECT_EQ(again.charHeight, QFontMetrics(small).height());
}

// A multi-line check box breaks its text as a greedy word wrap does: each
// line as many words as fit beside the box, at least one. The reference is
// that wrap, measuring every candidate line.
TEST(Controls, MultiLineCheckBoxesWrapLikeAGreedyWordWrap) {
  // Splitting at single spaces gives an empty word between two spaces, and joining it again puts
  // both back, so double spaces survive. A word wider than the line is kept whole, because the
  // width is checked only when the line already has text.
  auto greedy = [](const QFontMetrics& metrics, int width, const QString& text) {
    QString out, line;
    for (const QString& word : text.split(' ')) {
      const QString candidate = line.isEmpty() ? word : line + ' ' + word;
      if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
        out += line + '\n';
        line = word;
      } else {
        line = candidate;
      }
    }
    return out + line;
  };
  const std::u16string text =
      u"Keep the applications that are on the device now and add the chosen ones beside them, "
      u"extraordinarily-long-words-included";
  // The widths are in dialog units, so the box's width in pixels is read back from the widget when
  // the expected text is made.
  for (int width : {30, 60, 90, 140, 400}) {
    DialogTable table = ParseDialogTable("60\t0\tdialog\tD\t0\t0\t420\t60\t\n60\t20\tcheck\t\t0\t0\t" +
                                             std::to_string(width) + "\t40\tmultiline\n",
                                         nullptr);
    QWidget parent;
    Host host;
    host.BuildControls(table.at(60), &parent);
    auto* box = qobject_cast<QAbstractButton*>(host.control(20).Widget());
    ASSERT_NE(box, nullptr);
    for (const std::u16string& shown : {text, std::u16string(u"Short"), std::u16string(u"two  spaces  kept")}) {
      host.control(20).SetText(shown);
      const QString expected = greedy(QFontMetrics(box->font()), box->width() - 24, QString::fromStdU16String(shown));
      EXPECT_EQ(box->text(), expected) << width;
      // The line breaks belong to the widget's text alone: the control gives back the text as it
      // was set.
      EXPECT_EQ(host.control(20).Text(), shown);
      if (shown == text) {
        EXPECT_TRUE(box->text().contains('\n')) << width;  // wider than every box
      }
    }
  }

  // The same text and box again after the font or the box changed: wrapped
  // for what the box is now.
  DialogTable table = ParseDialogTable("61\t0\tdialog\tD\t0\t0\t420\t60\t\n61\t20\tcheck\t\t0\t0\t90\t40\tmultiline\n", nullptr);
  QWidget parent;
  Host host;
  host.BuildControls(table.at(61), &parent);
  auto* box = qobject_cast<QAbstractButton*>(host.control(20).Widget());
  ASSERT_NE(box, nullptr);
  host.control(20).SetText(text);
  // Kept so that each round can show that its result differs from the first wrap, which a reused
  // result would not.
  const QString before = box->text();
  const QFont font = box->font();
  QFont larger = font;
  larger.setPointSizeF(larger.pointSizeF() * 2);
  // Round 0 doubles the font in the same box. Round 1 goes back to the first font and doubles the
  // width, so each round differs from the first wrap in one thing alone.
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      box->setFont(larger);
    } else {
      box->setFont(font);
      box->resize(box->width() * 2, box->height());
    }
    // Sets the very same text again, so the control cannot skip the work just because the text has
    // not changed.
    host.control(20).SetText(text);
    EXPECT_EQ(box->text(), greedy(QFontMetrics(box->font()), box->width() - 24, QString::fromStdU16String(text))) << round;
    EXPECT_NE(box->text(), before) << round;
  }
}

TEST(Controls, TemplatesBecomeControlsInDialogUnitsThatNotify) {
  DialogTable table = ParseDialogTable(
      "50\t0\tdialog\tD\t0\t0\t100\t40\t\n"
      "50\t10\tedit\t\t4\t8\t40\t12\t\n"
      "50\t11\tcheck\t&Detect\t4\t24\t40\t10\t\n"
      "50\t12\tcombo\t\t50\t8\t40\t12\t\n"
      "50\t13\tprogress\t\t50\t24\t40\t8\thidden\n"
      "50\t14\tstatic\tA && B\t0\t0\t10\t8\t\n",
      nullptr);
  QWidget parent;
  Host host;
  const QSize client = host.BuildControls(table.at(50), &parent);
  DialogUnits units = DialogUnits::Of(parent.font());
  ASSERT_GT(units.charWidth, 0);
  // Four horizontal units make one character width and eight vertical units one character height,
  // with half the divisor added to round. With a charWidth of 7 the client is 702 / 4 = 175 pixels
  // wide.
  EXPECT_EQ(client, QSize((100 * units.charWidth + 2) / 4, (40 * units.charHeight + 4) / 8));
  EXPECT_EQ(host.control(10).Geometry(), units.ToPixels(4, 8, 40, 12));
  EXPECT_FALSE(host.control(99).Exists());
  host.control(99).SetText(u"nothing");  // a missing control does nothing

  host.control(10).SetText(u"abc");
  host.control(12).AddString(u"COM1");
  host.control(12).AddString(u"USB");
  host.control(12).SetCurSel(1);
  // Clicks through the widget's own slot, so the check and the notification come about as they
  // would for a user.
  host.control(11).Widget()->metaObject()->invokeMethod(host.control(11).Widget(), "click");
  // Setting text and selecting in code notify just as the user's actions do. The combo box reports
  // twice over two additions and one selection, and the missing control 99 adds nothing.
  EXPECT_EQ(host.commands, (std::vector<std::pair<int, int>>{{10, EN_CHANGE}, {12, CBN_SELCHANGE}, {12, CBN_SELCHANGE}, {11, BN_CLICKED}}));
  EXPECT_EQ(host.control(11).GetCheck(), BST_CHECKED);
  EXPECT_EQ(host.control(12).GetItemText(1), u"USB");
  EXPECT_EQ(host.control(14).Text(), u"A && B");  // the text as set

  Control bar = host.control(13);
  EXPECT_FALSE(bar.IsVisible());
  bar.SetRange(0, 250);
  // 300 lies above the range's end, so the position stops at 250.
  bar.SetPos(300);
  EXPECT_EQ(bar.GetPos(), 250);
  EXPECT_EQ(bar.RangeMax(), 250);
  host.control(10).SetLimitText(31);
  EXPECT_EQ(host.control(10).LimitText(), 31);
}

TEST(Controls, AMultiLineEditSetAgainActsAsASet) {
  DialogTable table = ParseDialogTable(
      "51\t0\tdialog\tD\t0\t0\t100\t40\t\n"
      "51\t10\tedit\t\t4\t4\t40\t20\tmultiline\n",
      nullptr);
  QWidget parent;
  Host host;
  host.BuildControls(table.at(51), &parent);
  Control edit = host.control(10);
  auto* widget = qobject_cast<QPlainTextEdit*>(edit.Widget());
  ASSERT_NE(widget, nullptr);
  // The widget is made small so that 40 lines do not fit and there is something to scroll.
  widget->resize(60, 30);
  std::u16string lines;
  for (int i = 0; i < 40; ++i) lines += u"line\r\n";

  edit.SetText(lines);
  // The view and then the caret are moved away from the start, since otherwise the checks for 0
  // would hold without the second SetText doing anything.
  edit.ScrollLines(5);
  widget->moveCursor(QTextCursor::End);
  edit.SetText(lines);  // the same text: caret and view back at the start, notified
  EXPECT_EQ(edit.FirstVisibleLine(), 0);
  EXPECT_EQ(widget->textCursor().position(), 0);
  // One notification for each SetText, although the second text equals the first; scrolling and
  // moving the caret add none.
  EXPECT_EQ(host.commands, (std::vector<std::pair<int, int>>{{10, EN_CHANGE}, {10, EN_CHANGE}}));

  // The widget's content changes without SetText, so the control must not take the text it was
  // last given for the text now shown.
  widget->insertPlainText("typed");  // edited since: the same text is set again in full
  edit.SetText(lines);
  EXPECT_EQ(edit.Text().find(u"typed"), std::u16string::npos);
  edit.SetText(u"other");
  EXPECT_EQ(edit.Text(), u"other");
}

}  // namespace
