#include "Terminal.h"
#include "TerminalAccessible.h"
#include "TerminalGlyphs.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

constexpr QRgb Silver = 0xFFC0C0C0;
constexpr QRgb Black = 0xFF000000;

// The pane as the main window sets it up: 365 x 180, rows (180 - 4) div 16, columns
// (365 - 20) div 9, "Courier New" 13 px, silver on black, history of 1024 rows with a scroll bar.
class TerminalWidgetTest : public testing::Test {
protected:
    TerminalWidgetTest() {
        QFont font("Courier New");
        font.setPixelSize(13);
        terminal.setFont(font);
        terminal.resize(365, 180);
        terminal.SetScrollbackRows(1024);
        terminal.SetScrollback(true);
        terminal.SetBackgroundColor(Qt::black);
        terminal.SetTextColor(QColor(0xC0, 0xC0, 0xC0));
        terminal.SetRows((180 - 4) / 16);
        terminal.SetColumns((365 - 20) / 9);
    }

    void Feed(const std::string &bytes) { terminal.Feed(bytes.data(), bytes.size()); }

    QImage Render() {
        QImage image(terminal.size(), QImage::Format_RGB32);
        image.fill(Qt::red);
        terminal.render(&image);
        return image;
    }

    // The middle of a cell in widget coordinates.
    static QPoint CellPoint(int row, int column) {
        return {TTerminal::Margin + column * TTerminal::CellWidth + 1,
                TTerminal::Margin + row * TTerminal::CellHeight + TTerminal::CellHeight / 2};
    }

    void Drag(QPoint from, QPoint to) {
        QMouseEvent press(QEvent::MouseButtonPress, from, terminal.mapToGlobal(from),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&terminal, &press);
        QMouseEvent move(QEvent::MouseMove, to, terminal.mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&terminal, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, terminal.mapToGlobal(to),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&terminal, &release);
    }

    TTerminal terminal;
};

// At the designed 365 x 180 the pane shows a full screen of 38 columns by 11 rows: the last
// cell is drawn whole, left of the scroll bar and above the bottom edge.
TEST_F(TerminalWidgetTest, DesignedSizeGivesThirtyEightByEleven) {
    std::string screen;
    for (int row = 0; row < 11; ++row) {
        screen += std::string(37, 'M') + (row < 10 ? "W\r\n" : "W");
    }
    Feed(screen);
    const QImage image = Render();
    const QScrollBar *bar = terminal.findChild<QScrollBar *>();
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->isHidden());
    const QRect lastCell(TTerminal::Margin + 37 * TTerminal::CellWidth,
                         TTerminal::Margin + 10 * TTerminal::CellHeight, TTerminal::CellWidth,
                         TTerminal::CellHeight);
    EXPECT_LE(lastCell.right(), bar->geometry().left() - 1) << "the 38th column is not covered";
    EXPECT_LE(lastCell.bottom(), terminal.height() - 1) << "the 11th row is not cut";
    int silver = 0;
    for (int y = lastCell.top(); y <= lastCell.bottom(); ++y) {
        for (int x = lastCell.left(); x <= lastCell.right(); ++x) {
            silver += image.pixel(x, y) == Silver;
        }
    }
    EXPECT_GT(silver, 5) << "the last character is drawn";
    EXPECT_EQ(terminal.Screen().LineText(terminal.Screen().LineCount() - 1),
              std::string(37, 'M') + "W");
}

TEST_F(TerminalWidgetTest, TextIsDrawnSilverOnBlackInsideItsCells) {
    Feed("HELLO\r\n\r\nMWM");
    const QImage image = Render();

    // Every silver pixel of a row lies inside the cells of that row's text: the grid is
    // 9 x 16 pixels from (2, 2) whatever the font's own widths are.
    struct Row {
        const char *name;
        int row;
        int textCells;
    };
    const Row rows[] = {{"HELLO", 0, 5}, {"empty row", 1, 0}, {"MWM", 2, 3}, {"below", 5, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        int silver = 0;
        int ink = 0;
        const int top = TTerminal::Margin + r.row * TTerminal::CellHeight;
        // The two bottom pixel rows of a cell may hold the cursor.
        for (int y = top; y < top + TTerminal::CellHeight - 2; ++y) {
            for (int x = 0; x < image.width() - 20; ++x) {
                const QRgb pixel = image.pixel(x, y);
                const bool insideText = x >= TTerminal::Margin &&
                                        x < TTerminal::Margin + r.textCells * TTerminal::CellWidth;
                if (!insideText) {
                    ASSERT_EQ(pixel, Black) << "at " << x << ", " << y;
                } else if (pixel != Black) {
                    ++ink;
                    silver += pixel == Silver ? 1 : 0;
                    ASSERT_LE(qRed(pixel), 0xC0) << "nothing is brighter than the text colour";
                }
                // Antialiased edges are shades of grey between the two colours, never another
                // hue.
                ASSERT_EQ(qRed(pixel), qGreen(pixel)) << "at " << x << ", " << y;
                ASSERT_EQ(qGreen(pixel), qBlue(pixel)) << "at " << x << ", " << y;
            }
        }
        if (r.textCells > 0) {
            EXPECT_GT(ink, 10 * r.textCells);
            EXPECT_GT(silver, 0) << "the strokes reach the full text colour";
        }
    }
}

// One cell of a rendered pane.
QImage CellOf(const QImage &pane, int row, int column) {
    return pane.copy(TTerminal::Margin + column * TTerminal::CellWidth,
                     TTerminal::Margin + row * TTerminal::CellHeight, TTerminal::CellWidth,
                     TTerminal::CellHeight - 2);
}

// Characters are drawn from glyphs without laying out text. What a cell shows must still be
// what drawing the character as text in the pane's font shows, centred in the cell on the
// pane's baseline; a character the font lacks comes from a face that has it, and one that no
// face has shows the font's mark for a missing character, as text drawing would.
TEST_F(TerminalWidgetTest, CellsShowWhatTextDrawingShows) {
    QFont exact = terminal.font();
    exact.setStyleStrategy(QFont::NoFontMerging);
    const QFontMetrics metrics(exact);
    const int baseline =
        std::clamp((TTerminal::CellHeight - metrics.height()) / 2 + metrics.ascent(), 1,
                   TTerminal::CellHeight - 1);
    auto textCell = [&](char32_t c) {
        QImage cell(TTerminal::CellWidth, TTerminal::CellHeight, QImage::Format_RGB32);
        cell.fill(Qt::black);
        QPainter painter(&cell);
        painter.setFont(exact);
        painter.setPen(QColor(0xC0, 0xC0, 0xC0));
        const QString text = QString::fromUcs4(&c, 1);
        painter.drawText(std::max(0, (TTerminal::CellWidth - metrics.horizontalAdvance(text)) / 2),
                         baseline, text);
        painter.end();
        return cell.copy(0, 0, TTerminal::CellWidth, TTerminal::CellHeight - 2);
    };
    auto inked = [](const QImage &cell) {
        int ink = 0;
        for (int y = 0; y < cell.height(); ++y) {
            for (int x = 0; x < cell.width(); ++x) {
                ink += cell.pixel(x, y) != Black;
            }
        }
        return ink;
    };

    // A, g, e acute, Greek capital omega, a box-drawing corner, then a Hangul syllable the
    // font lacks, then a letter of the Mro script, which
    // no face installed by the setup has.
    Feed("Ag\xC3\xA9\xCE\xA9\xE2\x94\x8C\xED\x95\x9C\xF0\x96\xA9\x80");
    const QImage pane = Render();
    struct Case {
        const char *name;
        int column;
        char32_t c;
    };
    const Case inFont[] = {{"A", 0, U'A'},
                           {"g", 1, U'g'},
                           {"e acute", 2, U'\u00E9'},
                           {"omega", 3, U'\u03A9'},
                           {"box corner", 4, U'\u250C'}};
    for (const Case &c : inFont) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QRawFont::fromFont(exact).supportsCharacter(uint(c.c)));
        EXPECT_TRUE(CellOf(pane, 0, c.column) == textCell(c.c));
        EXPECT_GT(inked(CellOf(pane, 0, c.column)), 5);
    }

    TTerminalGlyphs glyphs(terminal.font());
    const TTerminalGlyphs::TGlyph hangul = glyphs.Find(U'\uD55C');
    ASSERT_NE(hangul.Font, nullptr);
    EXPECT_TRUE(hangul.Font->supportsCharacter(0xD55Cu)) << "from a face that has it";
    EXPECT_NE(hangul.Font->familyName(), QRawFont::fromFont(exact).familyName());
    EXPECT_GT(inked(CellOf(pane, 0, 5)), 20) << "the Hangul syllable is drawn";
    const QList<QPointF> hinted =
        hangul.Font->advancesForGlyphIndexes(QList<quint32>{hangul.Index});
    ASSERT_EQ(hinted.size(), 1);
    EXPECT_NEAR(glyphs.Advance(hangul), hinted.first().x(), 1.0)
        << "a stand-in's advance from its metrics table";

    ASSERT_FALSE(glyphs.Find(U'\U00016A40').Font->supportsCharacter(0x16A40u))
        << "a face installed here has the Mro script: pick a rarer one";
    EXPECT_TRUE(CellOf(pane, 0, 6) == textCell(U'\U00016A40')) << "the missing-character mark";
    EXPECT_GT(inked(CellOf(pane, 0, 6)), 0);
    EXPECT_FALSE(CellOf(pane, 0, 6) == CellOf(pane, 0, 5));
}

TEST_F(TerminalWidgetTest, EraseAllLeavesABlankPane) {
    Feed("some text\r\nmore");
    terminal.EraseAll();
    const QImage image = Render();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width() - 20; ++x) {
            const bool cursor = y >= TTerminal::Margin + TTerminal::CellHeight - 2 &&
                                y < TTerminal::Margin + TTerminal::CellHeight &&
                                x >= TTerminal::Margin &&
                                x < TTerminal::Margin + TTerminal::CellWidth;
            ASSERT_EQ(image.pixel(x, y), cursor ? Silver : Black) << "at " << x << ", " << y;
        }
    }
}

// A key the pane types for the port is its own even where the window binds it (the pane takes the
// shortcut override); a key that gives nothing is left to the window's keys.
TEST_F(TerminalWidgetTest, TypedKeysBecomeBytesWithoutEcho) {
    struct Case {
        const char *name;
        int key;
        QString text;
        QByteArray expected;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    const Case cases[] = {
        {"Enter gives 13", Qt::Key_Return, "\r", QByteArray("\r")},
        {"keypad Enter gives 13", Qt::Key_Enter, "\r", QByteArray("\r")},
        {"Backspace gives 127", Qt::Key_Backspace, "\b", QByteArray("\x7f")},
        {"a letter gives its text", Qt::Key_A, "a", QByteArray("a")},
        {"Tab gives 9 instead of moving the focus", Qt::Key_Tab, "\t", QByteArray("\t")},
        {"a control combination gives its control byte", Qt::Key_C, QString(QChar(3)),
         QByteArray("\x03")},
        {"a letter beyond ASCII gives its UTF-8 bytes", Qt::Key_Eacute, QString::fromUtf8("é"),
         QByteArray("\xC3\xA9")},
        {"a key without text gives nothing", Qt::Key_Left, QString(), QByteArray()},
        {"Escape gives 27", Qt::Key_Escape, "\x1b", QByteArray("\x1b")},
        {"a function key gives nothing", Qt::Key_F5, QString(), QByteArray()},
        {"an Alt combination gives nothing, whatever text the system gives it", Qt::Key_3, "3",
         QByteArray(), Qt::AltModifier},
        {"Ctrl+Tab gives nothing", Qt::Key_Tab, "\t", QByteArray(), Qt::ControlModifier},
        {"Ctrl+Shift+Tab gives nothing", Qt::Key_Backtab, "\t", QByteArray(),
         Qt::ControlModifier | Qt::ShiftModifier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray typed;
        const auto connection = QObject::connect(&terminal, &TTerminal::KeysTyped,
                                                 [&typed](const QByteArray &b) { typed += b; });
        QKeyEvent override(QEvent::ShortcutOverride, c.key, c.modifiers, c.text);
        override.ignore();
        QApplication::sendEvent(&terminal, &override);
        EXPECT_EQ(override.isAccepted(), !c.expected.isEmpty()) << "taken from the window's keys";
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QApplication::sendEvent(&terminal, &press);
        QObject::disconnect(connection);
        EXPECT_EQ(typed, c.expected);
        EXPECT_EQ(terminal.Screen().ScreenText(0), "") << "typed keys are not echoed";
    }
}

TEST_F(TerminalWidgetTest, DraggingSelectsTextAndCopiesIt) {
    struct Case {
        const char *name;
        int fromRow, fromColumn, toRow, toColumn;
        QString expected;
    };
    const Case cases[] = {
        {"part of a line", 0, 1, 0, 4, "ELL"},
        {"dragged backwards", 0, 4, 0, 1, "ELL"},
        {"across a line end", 0, 3, 1, 2, "LO\nwo"},
    };
    Feed("HELLO\r\nworld");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QGuiApplication::clipboard()->clear();
        Drag(CellPoint(c.fromRow, c.fromColumn), CellPoint(c.toRow, c.toColumn));
        EXPECT_EQ(terminal.SelectedText(), c.expected);
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), c.expected);
        if (QGuiApplication::clipboard()->supportsSelection()) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), c.expected);
        }
    }

    // Selected cells are drawn inverted: text colour behind, background colour in front.
    const QImage image = Render();
    EXPECT_EQ(image.pixel(TTerminal::Margin + 3 * TTerminal::CellWidth, TTerminal::Margin), Silver);

    // A click without a drag selects nothing and leaves the clipboard alone.
    Drag(CellPoint(0, 2), CellPoint(0, 2));
    EXPECT_EQ(terminal.SelectedText(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "LO\nwo");
}

TEST_F(TerminalWidgetTest, SelectionFollowsItsTextAsLinesScroll) {
    Feed("first\r\nsecond");
    Drag(CellPoint(1, 0), CellPoint(1, 6));
    ASSERT_EQ(terminal.SelectedText(), "second");
    Feed("\r\nthree\r\nfour\r\nfive\r\n");
    EXPECT_EQ(terminal.SelectedText(), "second");
    terminal.EraseAll();
    EXPECT_EQ(terminal.SelectedText(), QString());
}

// Waits for the pane's coalesced refresh; generous, the refresh interval is 16 ms.
void WaitForRefresh() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

TEST_F(TerminalWidgetTest, ScrollBarCoversTheHistoryAndHoldsTheViewWhenScrolledBack) {
    for (int i = 0; i < 40; ++i) {
        Feed("line " + std::to_string(i) + "\r\n");
    }
    WaitForRefresh();
    QScrollBar *bar = terminal.findChild<QScrollBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisibleTo(&terminal));
    EXPECT_EQ(bar->maximum(), terminal.Screen().HistoryCount());
    EXPECT_EQ(bar->value(), bar->maximum()) << "the view follows the newest text";
    EXPECT_EQ(terminal.ViewTop(), terminal.Screen().HistoryCount());

    bar->setValue(5);
    EXPECT_EQ(terminal.ViewTop(), 5);
    EXPECT_EQ(terminal.Screen().LineText(terminal.ViewTop()), "line 5");
    Feed("more\r\nand more\r\n");
    WaitForRefresh();
    EXPECT_EQ(terminal.Screen().LineText(terminal.ViewTop()), "line 5")
        << "new text does not move a view that was scrolled back";

    bar->setValue(bar->maximum());
    Feed("last\r\n");
    WaitForRefresh();
    EXPECT_EQ(terminal.ViewTop(), terminal.Screen().HistoryCount());
}

TEST_F(TerminalWidgetTest, AByteLeftWaitingForMoreIsShownAfterAPause) {
    Feed("caf\xE9");
    EXPECT_EQ(terminal.Screen().ScreenText(0), "caf");
    QElapsedTimer timer;
    timer.start();
    while (terminal.Screen().ScreenText(0) != "café" && timer.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(terminal.Screen().ScreenText(0), "café");
}

TEST_F(TerminalWidgetTest, WithoutScrollbackTheViewFollowsTheNewestText) {
    for (int i = 0; i < 40; ++i) {
        Feed("line " + std::to_string(i) + "\r\n");
    }
    WaitForRefresh();
    QScrollBar *bar = terminal.findChild<QScrollBar *>();
    ASSERT_NE(bar, nullptr);
    bar->setValue(3);
    ASSERT_EQ(terminal.ViewTop(), 3);

    terminal.SetScrollback(false);
    EXPECT_FALSE(bar->isVisibleTo(&terminal));
    EXPECT_EQ(terminal.ViewTop(), terminal.Screen().HistoryCount());
    QWheelEvent wheel(QPointF(50, 50), terminal.mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&terminal, &wheel);
    EXPECT_EQ(terminal.ViewTop(), terminal.Screen().HistoryCount());
    EXPECT_EQ(terminal.Screen().HistoryCount(), 30) << "the history is still kept";

    terminal.SetScrollback(true);
    QApplication::sendEvent(&terminal, &wheel);
    EXPECT_EQ(terminal.ViewTop(), terminal.Screen().HistoryCount() - 3)
        << "one notch of the wheel scrolls back three lines";
}

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

TEST_F(TerminalWidgetTest, AFloodOfBlocksCostsOneRepaint) {
    terminal.show();
    WaitForRefresh();
    PaintCounter counter;
    terminal.installEventFilter(&counter);

    const std::string block = "The quick brown fox jumps over the lazy dog 0123456789\r\n";
    for (int i = 0; i < 5000; ++i) {
        Feed(block);
    }
    EXPECT_EQ(counter.paints, 0) << "feeding must not paint";
    EXPECT_EQ(terminal.Screen().ScreenText(8), "The quick brown fox jumps over the laz");
    EXPECT_EQ(terminal.Screen().ScreenText(9), "y dog 0123456789");
    WaitForRefresh();
    EXPECT_GE(counter.paints, 1);
    EXPECT_LE(counter.paints, 2);
    terminal.removeEventFilter(&counter);
}

// What the window system shows of the top-level pane: its backing store, not a fresh paint.
QImage OnScreen(TTerminal &pane) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(pane.winId(), 0, 0, pane.width(), pane.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The pane keeps its image between refreshes and redraws only rows that changed. After each
// step, what it renders must equal what it renders from nothing (a colour change throws the
// image away), and the screen must show the same once the refresh has repainted the rows.
TEST_F(TerminalWidgetTest, RowsKeptBetweenRefreshesMatchAPaneDrawnAfresh) {
    struct Step {
        const char *name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"a line", [this] { Feed("HELLO world"); }},
        {"more lines", [this] { Feed("\r\nsecond\r\nthird \xC3\xA9\xE2\x82\xAC"); }},
        {"a wrapped line", [this] { Feed("\r\n" + std::string(60, 'w')); }},
        {"cursor moved back", [this] { Feed("\b\b\b\rX"); }},
        {"a selection", [this] { Drag(CellPoint(0, 1), CellPoint(2, 3)); }},
        {"lines scroll under the selection",
         [this] {
             for (int i = 0; i < 15; ++i) {
                 Feed("scrolling " + std::to_string(i) + "\r\n");
             }
         }},
        {"selection cleared by a click", [this] { Drag(CellPoint(1, 1), CellPoint(1, 1)); }},
        {"scrolled back", [this] { terminal.findChild<QScrollBar *>()->setValue(3); }},
        {"text while scrolled back", [this] { Feed("unseen\r\n"); }},
        {"back at the end",
         [this] {
             QScrollBar *bar = terminal.findChild<QScrollBar *>();
             bar->setValue(bar->maximum());
         }},
        {"erased", [this] { terminal.EraseAll(); }},
        {"after erasing", [this] { Feed("again"); }},
    };
    terminal.show();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // The refresh renders what changed into the kept image and sets the scroll bar.
        WaitForRefresh();
        const QImage kept = Render();
        terminal.SetTextColor(Qt::red);
        terminal.SetTextColor(QColor(0xC0, 0xC0, 0xC0));
        EXPECT_TRUE(kept == Render());

        QElapsedTimer waited;
        waited.start();
        while (OnScreen(terminal) != kept && waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_TRUE(OnScreen(terminal) == kept);
    }
}

// What a screen reader hears of new output: lines that scrolled off the top are removed and the
// new text at the end inserted; anything else replaces what differs.
TEST(TerminalTextChanges, NewOutputIsInsertedAndScrolledLinesRemoved) {
    struct Case {
        const char *name;
        QString before;
        QString after;
        std::vector<TTerminalTextChange> expected;
    };
    const Case cases[] = {
        {"unchanged", "a\nb", "a\nb", {}},
        {"typed on the last line", "a\nb", "a\nbcd", {{3, "", "cd"}}},
        {"a new line", "a\nb", "a\nb\nc", {{3, "", "\nc"}}},
        {"one line scrolled off", "a\nb\nc", "b\nc\nd", {{0, "a\n", ""}, {3, "", "\nd"}}},
        {"two lines scrolled off", "a\nb\nc", "c\nd\ne", {{0, "a\nb\n", ""}, {1, "", "\nd\ne"}}},
        {"first pane", "", "hello", {{0, "", "hello"}}},
        {"scrolled back", "c\nd", "a\nb", {{0, "c\nd", "a\nb"}}},
        {"erased", "x\nyz", "", {{0, "x\nyz", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TTerminalTextChange> changes = TerminalTextChanges(c.before, c.after);
        ASSERT_EQ(changes.size(), c.expected.size());
        QString text = c.before;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(changes[i].Position, c.expected[i].Position);
            EXPECT_EQ(changes[i].Removed, c.expected[i].Removed);
            EXPECT_EQ(changes[i].Inserted, c.expected[i].Inserted);
            text.replace(changes[i].Position, changes[i].Removed.size(), changes[i].Inserted);
        }
        EXPECT_EQ(text, c.after) << "the changes applied in order give the new text";
    }
}

// Assistive technologies read the rows in view as text, with the cursor and the selection, and
// find each character's cell.
TEST_F(TerminalWidgetTest, AccessibleTextIsTheRowsInView) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&terminal);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Terminal);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Terminal"));
    EXPECT_TRUE(face->state().readOnly);
    QAccessibleTextInterface *text = face->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 0);

    Feed("HELLO   \r\n\r\nw\xC3\xB6rld \xF0\x9F\x98\x80!");
    const QString shown = QString::fromUtf8("HELLO\n\nw\xC3\xB6rld \xF0\x9F\x98\x80!");
    EXPECT_EQ(text->text(0, text->characterCount()), shown);
    EXPECT_EQ(text->cursorPosition(), shown.size()) << "after the last character";

    // Offsets of characters and cells agree both ways; the emoji is two units in one cell.
    struct Place {
        const char *name;
        int offset;
        int row;
        int column;
    };
    const Place places[] = {{"H", 0, 0, 0},        {"O", 4, 0, 4},      {"w", 7, 2, 0},
                            {"o umlaut", 8, 2, 1}, {"emoji", 13, 2, 6}, {"!", 15, 2, 7}};
    for (const Place &p : places) {
        SCOPED_TRACE(p.name);
        const QRect cell(
            terminal.mapToGlobal(QPoint(TTerminal::Margin + p.column * TTerminal::CellWidth,
                                        TTerminal::Margin + p.row * TTerminal::CellHeight)),
            QSize(TTerminal::CellWidth, TTerminal::CellHeight));
        EXPECT_EQ(text->characterRect(p.offset), cell);
        EXPECT_EQ(text->offsetAtPoint(terminal.mapToGlobal(CellPoint(p.row, p.column))), p.offset);
    }
    EXPECT_EQ(text->offsetAtPoint(terminal.mapToGlobal(CellPoint(0, 20))), -1)
        << "a blank cell holds no character";

    Drag(CellPoint(0, 3), CellPoint(2, 2));
    ASSERT_EQ(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(shown.mid(start, end - start), terminal.SelectedText());

    // Scrolled back, the text is the rows in view then, without the cursor.
    for (int i = 0; i < 30; ++i) {
        Feed("\r\nline " + std::to_string(i));
    }
    WaitForRefresh();
    QScrollBar *bar = terminal.findChild<QScrollBar *>();
    ASSERT_NE(bar, nullptr);
    bar->setValue(0);
    EXPECT_TRUE(text->text(0, text->characterCount()).startsWith(QStringLiteral("HELLO\n\nw")));
    EXPECT_EQ(text->text(0, text->characterCount()).count(QLatin1Char('\n')), terminal.Rows() - 1);
}

} // namespace
