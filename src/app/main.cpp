#include "main.h"

#include "CaptureRunner.h"
#include "ComPort.h"
#include "ErrorBox.h"
#include "FocusFrames.h"
#include "HexCrtBoard.h"
#include "LineControlMenu.h"
#include "PortEntry.h"
#include "ProjectInc.h"
#include "ResizeGrip.h"
#include "SendItems.h"
#include "SendMemo.h"
#include "StatusLight.h"
#include "StatusLightController.h"
#include "Terminal.h"
#include "TransferRunner.h"
#include "zqColorPanel.h"
#include "zqFlat.h"
#include "zqGradiBtn.h"
#include "zqGradiClrs.h"
#include "zqGradiSpeedBtn.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <exception>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The frame line of the framed areas: dark warm grey.
constexpr TColor FrameLineColor = 0x333939;
constexpr TColor AmberColor = 0x10B1EF;
constexpr TColor LightLabelColor = 0x7B7B7B;
constexpr TColor StatusTextColor = 0x4C4C4C;
constexpr TColor SendBoxBackground = 0x1F1F1F;
// Text colour of the send box while the port is open and while it is closed.
constexpr TColor SendBoxOpenText = 10592673;
constexpr TColor SendBoxClosedText = 0;
constexpr TColor TerminalTextColor = 12632256;

QFont LookFont(const QString &family, int pixels, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void SetTextColor(QWidget *widget, TColor color, QPalette::ColorRole role = QPalette::WindowText) {
    QPalette palette = widget->palette();
    palette.setColor(role, ColorToQColor(color));
    widget->setPalette(palette);
}

TPanel *BlackPanel(QWidget *parent, TAlign align, int size, int borderWidth = 0) {
    auto *panel = new TPanel(parent);
    panel->SetBevelOuter(bvNone);
    panel->SetColor(clBlack);
    panel->SetBorderWidth(borderWidth);
    if (align == alTop || align == alBottom) {
        panel->resize(panel->width(), size);
    } else if (align == alLeft || align == alRight) {
        panel->resize(size, panel->height());
    }
    TPanel::SetAlign(panel, align);
    return panel;
}

TzqColorPanel *FramedPanel(QWidget *parent, TAlign align, int size, int borderWidth) {
    auto *panel = new TzqColorPanel(parent);
    panel->SetColor(clBlack);
    panel->SetBorderWidth(borderWidth);
    for (int edge = 0; edge < 4; ++edge) {
        panel->SetEdgeColor(edge, FrameLineColor);
    }
    panel->SetBorderThick(1);
    panel->SetCaption(QStringLiteral("pnlDirData"));
    panel->SetAlignment(taLeftJustify);
    panel->setFont(LookFont(QStringLiteral("굴림체"), 12));
    // The caption is a leftover the look hides by drawing it in the panel's own black; the
    // system's window-text colour would show it under a dark desktop palette.
    panel->SetFontColor(clBlack);
    if (align == alTop || align == alBottom) {
        panel->resize(panel->width(), size);
    }
    TPanel::SetAlign(panel, align);
    return panel;
}

TzqFlat *CaptionStrip(QWidget *parent, TAlign align, int height) {
    auto *strip = new TzqFlat(parent);
    strip->SetColor(clBlack);
    strip->SetFillColor(fcBrightest);
    strip->SetCaption(QStringLiteral("zqFlat1"));
    strip->SetAlignment(taCenter);
    // Hidden like the framed panels' captions: black on black under any palette.
    strip->SetFontColor(clBlack);
    strip->resize(strip->width(), height);
    TPanel::SetAlign(strip, align);
    return strip;
}

QLabel *LookLabel(QWidget *parent, const QString &text, int x, int y, TColor color,
                  const QFont &font) {
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    SetTextColor(label, color);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->adjustSize();
    label->move(x, y);
    return label;
}

} // namespace

QPoint FirstWindowPosition(const QRect &area, const QSize &outerSize) {
    // Centred, but on a screen smaller than the window the title bar and the top-left corner
    // stay on the screen, where the user can reach them.
    const QPoint centred = area.center() - QPoint(outerSize.width() / 2, outerSize.height() / 2);
    return {std::max(centred.x(), area.left()), std::max(centred.y(), area.top())};
}

void InstallFontSubstitutions() {
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QFont::insertSubstitution(QStringLiteral("Terminal"), QStringLiteral("Liberation Mono"));
    QFont::insertSubstitution(QStringLiteral("굴림체"), QStringLiteral("NanumGothicCoding"));
}

namespace {

QString EndingInSeparator(QString folder) {
    if (!folder.endsWith('/')) {
        folder += '/';
    }
    return folder;
}

} // namespace

TfrmMain::TfrmMain(const QString &slotFolder, QWidget *parent)
    : TPanel(parent),
      m_slotFolder(EndingInSeparator(slotFolder.isEmpty()
                                         ? SlotFolderFor(PrjInfo ? PrjInfo->ExeFolder : QString())
                                         : slotFolder)),
      m_sendQueue(
          {[this] { return apdComPort->Open(); }, [this] { return int(apdComPort->OutSize()); },
           [this] { return int(apdComPort->FreeOutputSpace()); },
           [this](std::string_view bytes) { apdComPort->WriteString(bytes); }},
          [this](std::string_view bytes) {
              HexBoard->AddText(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                bkSent);
          }),
      m_slots(m_slotFolder, m_tag,
              {[this] { return mem->toPlainText(); },
               [this](const QString &text) {
                   // Wrapping at word boundaries costs time that grows faster than the text:
                   // minutes for a loaded file of a megabyte, in one line or many. A text longer
                   // than can be typed is wrapped anywhere instead, which shows it at once.
                   mem->setWordWrapMode(text.size() > 4096
                                            ? QTextOption::WrapAnywhere
                                            : QTextOption::WrapAtWordBoundaryOrAnywhere);
                   mem->setPlainText(text);
               }},
              m_clock, SendItemNo, SendBytes),
      m_repeat(
          {[this](int intervalMs) { tmrRepeator->start(intervalMs); },
           [this] { tmrRepeator->stop(); }},
          {[] { return QGuiApplication::mouseButtons() != Qt::NoButton; },
           [this] { return apdComPort->Open() && m_sendQueue.Pending() == 0 && !Transferring(); },
           [this] { Guard([this] { ParseAndSend(); }); }}),
      m_receivePump(
          [this](std::uint8_t *buffer, std::uint16_t n, std::vector<TReceivePump::TRead> &reads) {
              apdComPort->ReadBytes(buffer, n, m_readBlocks);
              for (const TComPort::TReadBlock &block : m_readBlocks) {
                  reads.push_back({block.Size, block.Time});
              }
          },
          [this](const std::uint8_t *data, int n, std::int64_t time) {
              HexBoard->AddBytes(data, bkReceived, n, time);
          },
          &THexBoardModel::Now) {
    InstallFontSubstitutions();
    m_runDialog = [](TfrmSetupComPort &dialog) {
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        return DialogShowing;
    };

    setAttribute(Qt::WA_DeleteOnClose, false);
    SetBevelOuter(bvNone);
    SetColor(clBtnFace);
    setFont(LookFont(QStringLiteral("MS Sans Serif"), 11));
    resize(375, 619);
    // The smallest outer size is 383 x 535; the window system adds the frame to the client
    // minimum, so the client minimum leaves room for the usual 8 x 30 frame.
    setMinimumSize(375, 505);

    apdComPort = new TComPort(this);
    apdComPort->SetAutoOpen(false);
    apdComPort->SetLogging(true);
    apdComPort->SetLogSize(100000);
    apdComPort->SetLogName(QStringLiteral("APRO.LOG"));
    apdLights = new TStatusLightController(this);
    tmrRepeator = new QTimer(this);
    BuildColorSets();
    BuildLayout();
    NameForAssistiveTechnologies();

    apdLights->SetComPort(apdComPort);
    apdLights->SetCTSLight(litCTS);
    apdLights->SetDSRLight(litDSR);
    apdLights->SetDCDLight(litDCD);
    apdLights->SetRINGLight(litRing);
    apdLights->SetTXDLight(litTxD);
    apdLights->SetRXDLight(litRxD);
    apdLights->SetERRORLight(litError);
    apdLights->SetBREAKLight(litBreak);
    apdTerminal->SetComPort(apdComPort);
    m_lineControl = new TLineControlMenu(apdComPort, Panel4, this);
    apdComPort->AddTriggerAvailHandler(
        [this](std::uint16_t count) { apdComPortTriggerAvail(count); });

    connect(apdComPort, &TComPort::HandlerFailed, this,
            [this](const QString &message) { ShowErrorBox(message, this); });
    m_keeper = new TPortKeeper(apdComPort, this);
    connect(m_keeper, &TPortKeeper::Lost, this, &TfrmMain::LineLost);
    connect(m_keeper, &TPortKeeper::Opened, this, &TfrmMain::PortOpened);
    connect(m_keeper, &TPortKeeper::OpenFailed, this, &TfrmMain::PortOpenFailed);
    // Line settings go to the port's thread; the status line follows what is in force, once the
    // dialog is closed, and a refusal reaches the error box.
    connect(apdComPort, &TComPort::LineSettingsApplied, this, [this] {
        if (!m_dialog) {
            UpdateComState();
        }
    });
    connect(apdComPort, &TComPort::LineSettingsRefused, this, [this](const QString &reason) {
        if (!m_dialog) {
            UpdateComState();
        }
        ShowErrorBox(reason, this);
    });
    connect(apdComPort, &TComPort::OutputSpaceFreed, this,
            [this] { Guard([this] { m_sendQueue.Pump(); }); });
    // Typed keys are sent bytes like any other: the board shows them, in order.
    connect(apdTerminal, &TTerminal::KeysSent, this,
            [this](const QByteArray &bytes) { HexBoard->AddText(bytes, bkSent); });
    connect(apdTerminal, &TTerminal::Failure, this,
            [this](const QString &message) { ShowErrorBox(message, this); });
    connect(btnSetupComPort, &QAbstractButton::clicked, this, &TfrmMain::btnSetupComPortClick);
    connect(btnVosk, &QAbstractButton::clicked, this, &TfrmMain::btnVoskClick);
    connect(btnSend, &TzqGradiButton::mouseDown, this, [this] { btnSendMouseDown(); });
    connect(btnSend, &TzqGradiButton::mouseUp, this, [this] { btnSendMouseUp(); });
    for (TzqGradiSpeedButton *button : btnSendItems) {
        const int tag = button->property("Tag").toInt();
        connect(button, &QAbstractButton::clicked, this, [this, tag] { btnSendItem01Click(tag); });
    }
    connect(mem, &QPlainTextEdit::textChanged, this, &TfrmMain::memChange);
    connect(mem, &TSendMemo::KeyDown, this, &TfrmMain::memKeyDown);
    connect(tmrRepeator, &QTimer::timeout, this, &TfrmMain::tmrRepeatorTimer);
    connect(imgResize, &TResizeGrip::MouseDown, this, &TfrmMain::imgResizeMouseDown);

    FormCreate();
    // The keys reach the hex board, which the creation made.
    BuildKeys();

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        move(FirstWindowPosition(screen->availableGeometry(), QSize(383, 649)));
    }
}

TfrmMain::~TfrmMain() {
    // The frames follow the focus, which moves while the areas go.
    delete m_focusFrames;
    m_focusFrames = nullptr;
    // A file of selected bytes being written tells its outcome to this window.
    WaitForFileWrites();
    // A running capture writes what it has and closes its files while the port still exists; a
    // transfer's program is ended.
    delete m_transferRunner;
    m_transferRunner = nullptr;
    delete m_captureRunner;
    m_captureRunner = nullptr;
    // The dialog works on this window; it goes first.
    delete m_dialog;
    FormDestroy();
    m_sendQueue.Drop();
}

void TfrmMain::BuildColorSets() {
    auto makeSet = [this](TColor begin, TColor end, TColor bright, TColor shadow, TColor markFace,
                          TColor text, TColor defaultColor, TColor down, TColor downText) {
        auto *set = new TzqGradiColors(this);
        set->setClrBegin(begin);
        set->setClrEnd(end);
        set->setClrOutBright(bright);
        set->setClrOutShadow(shadow);
        set->setClrOutBorder(clBlack);
        set->setClrMarkFace(markFace);
        set->setClrText(text);
        set->setClrDefault(defaultColor);
        set->setClrDown(down);
        set->setClrDownText(downText);
        return set;
    };
    constexpr TColor markFaceDefault = 0x60AFFF;
    clrsBtns = makeSet(0x7D7D7D, 0x626262, 0x929292, 0x4F4F4F, clRed, 0, 0, 0x2E2E2E, 0);
    clrsBtnIn =
        makeSet(0x626262, 0x7D7D7D, 0x929292, 0x4F4F4F, clRed, clWhite, 0, 0x2E2E2E, 0x0080FF);
    clrsVosk = makeSet(0x7D7D7D, 0x626262, 0x929292, 0x4F4F4F, clRed, 0, 0, 0x2E2E2E, 0);
    btnVoskIn =
        makeSet(0x626262, clRed, clRed, 0x0062C4, clRed, clWhite, clRed, clMaroon, 0x0080FF);
    clrsBlackDisable = makeSet(0x0D0D0D, clBlack, 0x1B1B1B, 0x1B1B1B, markFaceDefault, 0x2D2D2D,
                               0x1B1B1B, 0x1B1B1B, 0);
    clrsBtns->setColorsMouseIn(clrsBtnIn);
    clrsVosk->setColorsMouseIn(btnVoskIn);
}

void TfrmMain::BuildLayout() {
    const QFont buttonFont = LookFont(QStringLiteral("Arial"), 11, true);
    const QFont labelFont = LookFont(QStringLiteral("Arial"), 11);
    auto gradiButton = [&](QWidget *parent, const QString &caption, QRect geometry,
                           TzqGradiColors *colors, const QFont &font) {
        auto *button = new TzqGradiButton(parent);
        button->setText(caption);
        button->setGeometry(geometry);
        button->setColors(colors);
        button->setColor(clBlack);
        button->setFont(font);
        button->setIconX(5);
        button->setIconY(5);
        return button;
    };

    // Bottom strips first: the status strip lies below the send area.
    pnlStatusBar = BlackPanel(this, alBottom, 17);
    pnlStatusBar->resize(375, 17);
    imgResize = new TResizeGrip(pnlStatusBar);
    imgResize->move(359, 1);
    TPanel::SetAnchors(imgResize, Qt::RightEdge | Qt::BottomEdge);

    pnlSend = BlackPanel(this, alBottom, 148, 2);
    pnlSend->resize(375, 148);
    Panel2 = BlackPanel(pnlSend, alTop, 19);
    Panel2->resize(371, 19);
    const QFont slotFont = LookFont(QStringLiteral("Arial"), 12, true);
    for (int i = 0; i < 9; ++i) {
        auto *button = new TzqGradiSpeedButton(Panel2);
        button->setGeometry(-1 + 22 * i, -1, 23, 21);
        button->setText(QString::number(i + 1));
        button->setProperty("Tag", i + 1);
        button->setFont(slotFont);
        button->setColors(clrsBtns);
        button->setColor(clBlack);
        button->setRoundDegree(2);
        button->setCapX(8);
        button->setCapY(5);
        button->setIconX(5);
        button->setIconY(5);
        button->setGroupIndex(1);
        btnSendItems[static_cast<std::size_t>(i)] = button;
    }
    btnSendItem01 = btnSendItems[0];
    btnSend =
        gradiButton(Panel2, QStringLiteral("Send"), QRect(210, -1, 55, 21), clrsBtns, buttonFont);
    Panel1 = BlackPanel(Panel2, alRight, 48);
    btnVosk = gradiButton(Panel1, QStringLiteral("KEM"), QRect(1, -1, 48, 22), clrsVosk,
                          LookFont(QStringLiteral("MS Sans Serif"), 11, true));
    zqColorPanel2 = FramedPanel(pnlSend, alClient, 0, 4);
    mem = new TSendMemo(zqColorPanel2);
    TPanel::SetAlign(mem, alClient);
    mem->setFrameShape(QFrame::NoFrame);
    mem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mem->setFont(LookFont(QStringLiteral("Courier New"), 13));
    SetTextColor(mem, SendBoxBackground, QPalette::Base);
    SetTextColor(mem, SendBoxOpenText, QPalette::Text);

    pnlBoard = BlackPanel(this, alClient, 0, 2);
    zqColorPanel1 = FramedPanel(pnlBoard, alTop, 26, 3);
    btnSetupComPort = gradiButton(zqColorPanel1, QStringLiteral("PORT"), QRect(2, 3, 54, 20),
                                  clrsBtns, buttonFont);
    labComState = new QLabel(QStringLiteral("labComState"), zqColorPanel1);
    labComState->setFont(LookFont(QStringLiteral("굴림체"), 12));
    labComState->setAutoFillBackground(true);
    SetTextColor(labComState, StatusTextColor);
    SetTextColor(labComState, clBlack, QPalette::Window);
    labComState->move(60, 9);

    zqFlat3 = CaptionStrip(pnlBoard, alTop, 18);
    zqFlat3->resize(371, 18);
    Label2 = LookLabel(zqFlat3, QStringLiteral("HEX Code"), 1, 3, AmberColor, labelFont);
    Panel4 = BlackPanel(zqFlat3, alRight, 301);
    struct LightPlace {
        TStatusLight **light;
        int lightLeft;
        const char *label;
        int labelLeft;
    };
    const LightPlace lights[] = {
        {&litRxD, 1, "RXD", 13},      {&litTxD, 39, "TXD", 51},     {&litDSR, 78, "DSR", 90},
        {&litDCD, 115, "DCD", 127},   {&litCTS, 151, "CTS", 163},   {&litRing, 189, "RING", 201},
        {&litBreak, 228, "BRK", 240}, {&litError, 265, "ERR", 277},
    };
    for (const LightPlace &place : lights) {
        auto *light = new TStatusLight(Panel4);
        light->setGeometry(place.lightLeft, 3, 10, 11);
        light->SetLitColor(clYellow);
        light->SetNotLitColor(clGray);
        light->SetLit(false);
        *place.light = light;
        LookLabel(Panel4, QString::fromLatin1(place.label), place.labelLeft, 1, LightLabelColor,
                  labelFont);
    }

    // Bottom strips of the board, lowest first: the terminal, then its caption strip above it.
    zqColorPanel3 = FramedPanel(pnlBoard, alBottom, 186, 3);
    apdTerminal = new TTerminal(zqColorPanel3);
    TPanel::SetAlign(apdTerminal, alClient);
    zqFlat2 = CaptionStrip(pnlBoard, alBottom, 19);
    Label21 =
        LookLabel(zqFlat2, QStringLiteral("Terminal - type to send"), 1, 3, AmberColor, labelFont);

    pnlHexBoard = FramedPanel(pnlBoard, alClient, 0, 4);
    scrHexBoard = new QScrollBar(Qt::Vertical, pnlHexBoard);
    scrHexBoard->resize(17, scrHexBoard->height());
    scrHexBoard->setPageStep(10);
    TPanel::SetAlign(scrHexBoard, alRight);
}

void TfrmMain::BuildKeys() {
    auto key = [this](QKeySequence sequence, auto action) {
        auto *shortcut = new QShortcut(sequence, this);
        // A key held down acts once: F5 held does not repeat the send, as Send held does.
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, action);
        return shortcut;
    };
    // Ctrl+Q closes the window as its close button does, so the current slot is saved. The
    // terminal pane keeps it for the port (XON), as it keeps every key that types a character.
    key(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
    // Keys that type nothing in the terminal pane, so they work wherever the focus is.
    key(QKeySequence(Qt::Key_F1), [this] { btnVosk->click(); });
    key(QKeySequence(Qt::Key_F2), [this] { btnSetupComPort->click(); });
    key(QKeySequence(Qt::Key_F5), [this] { SendKeyPressed(); });
    for (int slot = 1; slot <= 9; ++slot) {
        key(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + slot)),
            [this, slot] { btnSendItems[static_cast<std::size_t>(slot - 1)]->click(); });
    }
    key(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { FocusNextArea(true); });
    // Shift+Tab comes as Backtab on most systems and as Tab with Shift on some.
    QShortcut *back =
        key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] { FocusNextArea(false); });
    back->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});

    btnVosk->setToolTip(QStringLiteral("Open the manual (F1)"));
    btnSetupComPort->setToolTip(QStringLiteral("Choose the port and its settings (F2)"));
    btnSend->setToolTip(QStringLiteral("Send the send box's text (F5)"));
    for (int slot = 1; slot <= 9; ++slot) {
        btnSendItems[static_cast<std::size_t>(slot - 1)]->setToolTip(
            QStringLiteral("Slot %1 (Alt+%1)").arg(slot));
    }

    m_focusFrames = new TFocusFrames(this, AmberColor);
    m_focusFrames->Add(mem, zqColorPanel2, FrameLineColor);
    m_focusFrames->Add(HexBoard, pnlHexBoard, FrameLineColor);
    m_focusFrames->Add(apdTerminal, zqColorPanel3, FrameLineColor);
}

void TfrmMain::SendKeyPressed() {
    // As a click on Send: nothing while Send is disabled (no port, or a transfer runs).
    if (!btnSend->isEnabled()) {
        return;
    }
    btnSendMouseDown();
    btnSendMouseUp();
}

void TfrmMain::FocusNextArea(bool forward) {
    const std::array<QWidget *, 3> areas{mem, HexBoard, apdTerminal};
    const QWidget *focus = QApplication::focusWidget();
    int current = -1;
    for (int i = 0; i < int(areas.size()); ++i) {
        if (focus != nullptr &&
            (focus == areas[std::size_t(i)] || areas[std::size_t(i)]->isAncestorOf(focus))) {
            current = i;
        }
    }
    const int count = int(areas.size());
    const int next =
        current < 0 ? (forward ? 0 : count - 1) : (current + (forward ? 1 : count - 1)) % count;
    areas[std::size_t(next)]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool TfrmMain::FocusFrameShown(const QWidget *area) const {
    return m_focusFrames != nullptr && m_focusFrames->Highlighted(area);
}

void TfrmMain::NameForAssistiveTechnologies() {
    // The lights are read by the labels beside them, which say nothing to a screen reader; the
    // description spells the signal out.
    const struct {
        TStatusLight *light;
        const char *name;
        const char *signal;
    } lights[] = {
        {litRxD, "RXD", "Received data"},    {litTxD, "TXD", "Transmitted data"},
        {litDSR, "DSR", "Data set ready"},   {litDCD, "DCD", "Data carrier detect"},
        {litCTS, "CTS", "Clear to send"},    {litRing, "RING", "Ring indicator"},
        {litBreak, "BRK", "Break received"}, {litError, "ERR", "Line error"},
    };
    for (const auto &light : lights) {
        light.light->setAccessibleName(QString::fromLatin1(light.name));
        light.light->setAccessibleDescription(QString::fromLatin1(light.signal));
    }
    for (TzqGradiSpeedButton *button : btnSendItems) {
        button->setAccessibleName(QStringLiteral("Slot %1").arg(button->text()));
    }
    mem->setAccessibleName(QStringLiteral("Send box"));
}

void TfrmMain::FormCreate() {
    HexBoard = new THexCrtBoard(pnlHexBoard);
    HexBoard->AttachScrollBar(scrHexBoard);
    TPanel::SetAlign(HexBoard, alClient);
    // The board's menu comes on the right button, and on the menu key while the board has the
    // focus (a click gives it).
    HexBoard->setFocusPolicy(Qt::ClickFocus);
    HexBoard->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(HexBoard, &QWidget::customContextMenuRequested, this, &TfrmMain::HexBoardContextMenu);
    // The find field takes text and bytes in the send box's language, 8-bit as the box sends.
    HexBoard->SetFindParser([this](const QString &text) {
        const QByteArray bytes = SlotTextBytes(text, m_slots.Coding());
        return ParseSendText(bytes.constData(), std::size_t(bytes.size()), m_clock);
    });
    m_fileWrites.setMaxThreadCount(1);
    m_captureRunner = new TCaptureRunner(apdComPort, this, pnlStatusBar);
    m_transferRunner =
        new TTransferRunner(apdComPort, this, pnlStatusBar, [this](std::string_view bytes) {
            HexBoard->AddText(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                              bkSent);
        });
    connect(m_transferRunner, &TTransferRunner::RunningChanged, this, [this](bool running) {
        // Nothing else goes between the file's bytes: the Send button, Enter, the repeat and
        // the terminal pane wait until the transfer ends.
        m_repeat.Stop();
        apdTerminal->SetKeysHeld(running);
        if (!running && std::exchange(m_closeAfterTransfer, false)) {
            // Once everything that listens has heard of the transfer's end.
            QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        }
        if (m_captureRunner->Running()) {
            m_captureRunner->Strip()->setVisible(!running);
        }
        UpdateSendState();
    });
    // A file dropped on the send box or the board is offered for sending.
    // (The toolkit hands a drop to the box or its viewport, whichever takes drops.)
    mem->installEventFilter(this);
    mem->viewport()->installEventFilter(this);
    HexBoard->setAcceptDrops(true);
    HexBoard->installEventFilter(this);
    mem->SetMenuExtension([this](QMenu &menu) { m_transferRunner->AddMenuItems(menu); });

    setWindowTitle(PrjInfo ? PrjInfo->ProgramTitle() : QStringLiteral("Quendal "));
    pnlStatusBar->SetCaption(QString());
    labComState->setText(QString());

    apdComPort->SetBaud(115200);

    btnSendItem01->setChecked(true);
    SendItemNo = 1;
    // The window is not on the screen yet: a box now would stand alone, away from it.
    try {
        LoadSendItem();
    } catch (const std::exception &failure) {
        m_startNotice = QString::fromLocal8Bit(failure.what());
    }

    apdTerminal->SetScrollbackRows(1024);
    apdTerminal->SetScrollback(true);
    apdTerminal->SetBackgroundColor(Qt::black);
    apdTerminal->SetTextColor(ColorToQColor(TerminalTextColor));
    apdTerminal->setFont(LookFont(QStringLiteral("Courier New"), 13));
    apdTerminal->SetRows((apdTerminal->height() - 4) / 16);

    mem->SetMaxLength(apdComPort->OutSize() - 100);
}

void TfrmMain::showEvent(QShowEvent *event) {
    TPanel::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
        // A window manager activates a new window by itself; without one (a bare X server, as
        // under xvfb-run) nothing would, and the port dialog that the first activation opens
        // would never come up. Asking once is harmless with a manager: the dialog opens on the
        // first activation only.
        if (isWindow()) {
            activateWindow();
            // Some compositors never activate a window by themselves, and a Wayland client
            // cannot ask to be; the first activation is then taken as come, once, shortly after
            // the first show. An activation that comes later opens no second dialog.
            QTimer::singleShot(FirstActivationWaitMs, this, [this] {
                if (!m_activated) {
                    FormActivate();
                }
            });
        }
    }
}

void TfrmMain::FormShow() {
    FormResize();
    if (!m_startNotice.isEmpty()) {
        // Once the window is on the screen, over it.
        QTimer::singleShot(0, this, [this] {
            ShowErrorBox(m_startNotice, this);
            m_startNotice.clear();
        });
    }
}

void TfrmMain::changeEvent(QEvent *event) {
    TPanel::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activated) {
        FormActivate();
    }
}

void TfrmMain::FormActivate() {
    m_activated = true;
    // The dialog runs its own loop; start it once the activation has been handled.
    QTimer::singleShot(0, btnSetupComPort, [this] { btnSetupComPort->click(); });
}

void TfrmMain::resizeEvent(QResizeEvent *event) {
    TPanel::resizeEvent(event);
    FormResize();
}

void TfrmMain::closeEvent(QCloseEvent *event) {
    // A transfer is cancelled as Escape cancels it, so the far end is told. A protocol's program
    // takes a moment to stop; the window stays until it has, and nothing waits meanwhile.
    if (Transferring()) {
        m_transferRunner->Cancel();
        if (Transferring()) {
            m_closeAfterTransfer = true;
            event->ignore();
            return;
        }
    }
    TPanel::closeEvent(event);
}

void TfrmMain::FormResize() {
    apdTerminal->SetColumns((apdTerminal->width() - 20) / 9);
    apdTerminal->EraseAll();
}

void TfrmMain::FormDestroy() {
    // The window is going (its close button, Ctrl+Q or a terminate signal): nothing waits on a
    // box now. A text that cannot be saved is kept in a recovery file, and the standard error
    // output says where.
    QString notice;
    try {
        notice = SaveSendItem();
    } catch (const std::exception &failure) {
        notice = QString::fromLocal8Bit(failure.what());
        try {
            notice += KeepUnsavedText();
        } catch (const std::exception &keeping) {
            notice += QLatin1Char('\n') + QString::fromLocal8Bit(keeping.what());
        }
    }
    if (!notice.isEmpty()) {
        qWarning("%s", qUtf8Printable(notice));
    }
}

void TfrmMain::imgResizeMouseDown() {
    if (QWindow *handle = window()->windowHandle()) {
        handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
    }
}

void TfrmMain::btnVoskClick() {
    if (PrjInfo) {
        PrjInfo->OpenWebPage();
    }
}

void TfrmMain::btnSetupComPortClick() {
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    auto *dialog = new TfrmSetupComPort(*this, nullptr);
    // The dialog has no owner that frees it, but the window manager is told that it belongs to
    // this window: it stays in front of it, and the focus comes back here when it closes.
    if (QWindow *main = window()->windowHandle()) {
        dialog->createWinId();
        dialog->windowHandle()->setTransientParent(main);
    }
    if (m_runDialog(*dialog) == DialogShowing) {
        // Shown without a loop of its own: the window's events go on, and the port's results
        // reach the dialog while it is up.
        m_dialog = dialog;
        connect(dialog, &QDialog::finished, this, &TfrmMain::DialogClosed);
        return;
    }
    delete dialog;
    UpdateComState();
    UpdateSendState();
}

void TfrmMain::DialogClosed() {
    if (m_dialog) {
        m_dialog->deleteLater();
        m_dialog = nullptr;
    }
    UpdateComState();
    UpdateSendState();
}

bool TfrmMain::OpenPort(int n) {
    ClosePort();
    if (n > 0) {
        try {
            apdComPort->SetComNumber(static_cast<std::uint16_t>(n));
            apdComPort->SetOpen(true);
        } catch (const std::exception &) {
            // The port is closed, and LastOpenError says why.
        }
    }
    UpdateSendState();
    return apdComPort->Open();
}

void TfrmMain::PortOpened(bool takenBack) {
    if (takenBack) {
        labComState->setToolTip(QString());
        if (m_captureRunner) {
            m_captureRunner->Note(true, QStringLiteral("port %1 (%2) is back")
                                            .arg(apdComPort->ComNumber())
                                            .arg(apdComPort->DeviceName()));
        }
    }
    UpdateSendState();
    if (!m_dialog) {
        UpdateComState();
    }
}

void TfrmMain::PortOpenFailed(const QString &reason) {
    UpdateSendState();
    if (!m_dialog) {
        UpdateComState();
        labComState->setToolTip(reason);
    }
}

void TfrmMain::ClosePort() {
    // Another choice in the dialog, or closing the port there, ends any wait for a lost port.
    StopWaitingForPort();
    m_sendQueue.Drop();
    apdComPort->SetOpen(false);
    UpdateSendState();
}

void TfrmMain::UpdateComState() {
    if (apdComPort->Opening() && !WaitingForPort()) {
        labComState->setText(QStringLiteral("com%1: connecting…").arg(apdComPort->ComNumber()));
        labComState->setToolTip(PortEntryDisplayText(apdComPort->Entry(), 120));
    } else if (!apdComPort->Open() && WaitingForPort()) {
        // A remote port is not plugged: its server went away or cannot be reached.
        const bool remote = IsRemotePortEntry(m_keeper->OpenDevice().toStdString());
        // The port and what is going on must fit the status strip at the window's designed
        // width; a device path or address may be long, so it goes to the tool tip.
        labComState->setText((remote
                                  ? QStringLiteral("com%1 went away; trying to reach it again")
                                  : QStringLiteral("com%1 went away; waiting for it to come back"))
                                 .arg(apdComPort->ComNumber()));
        labComState->setToolTip(
            (remote ? QStringLiteral("com%1: %2 went away; trying to reach it again")
                    : QStringLiteral("com%1: %2 was unplugged; waiting for it to come back"))
                .arg(apdComPort->ComNumber())
                .arg(PortEntryDisplayText(m_keeper->OpenDevice(), 120)));
    } else if (!apdComPort->Open()) {
        labComState->setText(QStringLiteral("Serial port is not opened."));
    } else {
        labComState->setToolTip(QString());
        const int parity = apdComPort->Parity();
        const int stopBits = apdComPort->StopBits();
        labComState->setText(QString::asprintf("com%d, %d, %d data bits, %s parity, %s stop bit",
                                               apdComPort->ComNumber(), apdComPort->Baud(),
                                               apdComPort->DataBits(), ParityName(parity),
                                               StopBitsName(stopBits)));
    }
    labComState->adjustSize();
}

void TfrmMain::UpdateSendState() {
    const bool open = apdComPort->Open();
    apdLights->SetWatching(open);
    SetTextColor(mem, open ? SendBoxOpenText : SendBoxClosedText, QPalette::Text);
    mem->setReadOnly(!open);
    // A file transfer holds Send as a closed port does.
    const bool sendable = open && !Transferring();
    btnSend->setEnabled(sendable);
    btnSend->setColors(sendable ? clrsBtns : clrsBlackDisable);
    if (!open) {
        // A press that was held when the port closed must not send on a port opened later.
        m_repeat.Stop();
    }
}

void TfrmMain::LineLost(const QString &reason) {
    // Told once, on the status line, with the system's reason in its tool tip; no box takes the
    // window while the device is away. The port stays closed, so nothing is sent meanwhile.
    m_sendQueue.Drop();
    m_repeat.Stop();
    UpdateComState();
    // The tip names the device; the system's reason follows it there.
    labComState->setToolTip(labComState->toolTip() + QLatin1Char('\n') + reason);
    UpdateSendState();
}

void TfrmMain::StopWaitingForPort() {
    if (m_keeper->Waiting()) {
        m_keeper->StopWaiting();
        labComState->setToolTip(QString());
    }
}

void TfrmMain::apdComPortTriggerAvail(std::uint16_t count) {
    Guard([this, count] { m_receivePump.Pump(count); });
}

QString TfrmMain::SendItemFileName(int tag, int slot) const { return m_slots.FileName(tag, slot); }

void TfrmMain::LoadSendItem() { m_slots.Load(); }

QString TfrmMain::SaveSendItem() { return m_slots.Save(); }

QString TfrmMain::KeepUnsavedText() { return m_slots.KeepUnsaved(); }

void TfrmMain::SelectSendItem(int n) {
    m_slots.Select(n, [this](const QString &notice) { ShowErrorBox(notice, this); });
}

void TfrmMain::UpdateSendBytes() { m_slots.Parse(); }

void TfrmMain::TransmitSendBytes() { m_sendQueue.Send(SendBytes); }

void TfrmMain::ParseAndSend() {
    UpdateSendBytes();
    TransmitSendBytes();
}

void TfrmMain::btnSendItem01Click(int tag) {
    Guard([this, tag] { SelectSendItem(tag); });
    // A failed save keeps the current slot, so its button, not the clicked one, is down.
    btnSendItems[static_cast<std::size_t>(SendItemNo - 1)]->setChecked(true);
}

void TfrmMain::memChange() { m_slots.TextChanged(); }

void TfrmMain::memKeyDown(int key, Qt::KeyboardModifiers) {
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !Transferring()) {
        Guard([this] { ParseAndSend(); });
    }
}

void TfrmMain::btnSendMouseDown() {
    if (!Transferring()) {
        m_repeat.Press();
    }
}

void TfrmMain::btnSendMouseUp() { m_repeat.Stop(); }

void TfrmMain::tmrRepeatorTimer() { m_repeat.Tick(); }

void TfrmMain::FillHexBoardMenu(QMenu &menu) {
    const bool selected = HexBoard->HasSelection();
    const auto copyItem = [&](const QString &text, TCopyFormat format) {
        QAction *item =
            menu.addAction(text, HexBoard, [this, format] { HexBoard->CopySelection(format); });
        item->setEnabled(selected);
        return item;
    };
    // The keys are shown in the menu; the board itself acts on them.
    copyItem(QStringLiteral("&Copy"), TCopyFormat::Hex)->setShortcut(QKeySequence::Copy);
    copyItem(QStringLiteral("Copy as C &array"), TCopyFormat::CArray);
    copyItem(QStringLiteral("Copy as &escapes"), TCopyFormat::Escapes);
    menu.addAction(QStringLiteral("Put into &send box"), this, &TfrmMain::PutSelectionIntoSendBox)
        ->setEnabled(selected && !mem->isReadOnly());
    menu.addAction(QStringLiteral("Save &bytes as\u2026"), this, &TfrmMain::SaveSelectedBytes)
        ->setEnabled(selected);
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Find\u2026"), HexBoard, &THexCrtBoard::ShowFind)
        ->setShortcut(QKeySequence::Find);
    menu.addSeparator();
    m_captureRunner->AddMenuItem(menu);
    m_transferRunner->AddCancelItem(menu);
    for (QAction *item : menu.actions()) {
        item->setShortcutContext(Qt::WidgetShortcut);
    }
}

void TfrmMain::PutSelectionIntoSendBox() {
    if (!HexBoard->HasSelection() || mem->isReadOnly()) {
        return;
    }
    const std::string bytes = HexBoard->SelectedBytes();
    const QString text = CopyText(bytes, TCopyFormat::Escapes);
    const int room = mem->Room();
    if (text.size() > room) {
        ShowErrorBox(QStringLiteral("The %1 selected bytes take %2 characters in the send box, "
                                    "which has room for %3 more. Nothing was put into it.")
                         .arg(bytes.size())
                         .arg(text.size())
                         .arg(room),
                     this);
        return;
    }
    mem->insertPlainText(text);
    mem->setFocus(Qt::OtherFocusReason);
}

void TfrmMain::SaveSelectedBytes() {
    if (!HexBoard->HasSelection()) {
        return;
    }
    // The bytes as they are now: while the dialog is up, new bytes may push them off the board.
    const std::string selected = HexBoard->SelectedBytes();
    const QByteArray bytes(selected.data(), qsizetype(selected.size()));
    auto *dialog = new QFileDialog(this, QStringLiteral("Save bytes"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(
        {QStringLiteral("Binary files (*.bin)"), QStringLiteral("All files (*)")});
    dialog->setDefaultSuffix(QStringLiteral("bin"));
    if (!m_bytesFolder.isEmpty() && QFileInfo(m_bytesFolder).isDir()) {
        dialog->setDirectory(m_bytesFolder);
    } else {
        dialog->setDirectory(m_captureRunner->Folder());
    }
    dialog->selectFile(QStringLiteral("bytes.bin"));
    connect(dialog, &QFileDialog::fileSelected, this, [this, bytes](const QString &name) {
        m_bytesFolder = QFileInfo(name).absolutePath();
        WriteBytesFile(name, bytes);
    });
    dialog->open();
}

void TfrmMain::WriteBytesFile(const QString &fileName, const QByteArray &bytes) {
    // The disk may be slow: the file is written on a thread of its own, and only a failure comes
    // back to the window. The window waits for the write when it closes, so it is there.
    m_fileWrites.start([this, fileName, bytes] {
        QSaveFile file(fileName);
        QString failure;
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
            failure = QStringLiteral("The bytes could not be saved to \"%1\": %2")
                          .arg(QDir::toNativeSeparators(fileName), file.errorString());
        }
        if (!failure.isEmpty()) {
            QMetaObject::invokeMethod(
                this, [this, failure] { ShowErrorBox(failure, this); }, Qt::QueuedConnection);
        }
    });
}

bool TfrmMain::Transferring() const { return m_transferRunner && m_transferRunner->Running(); }

bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if ((watched == HexBoard || (mem && (watched == mem || watched == mem->viewport()))) &&
        (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop)) {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString file = TTransferRunner::DroppedFile(drop->mimeData());
        if (file.isEmpty()) {
            return false; // text goes into the send box as usual
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (type == QEvent::Drop) {
            // After the drop has finished: the dialogs do not wait inside it.
            QTimer::singleShot(0, this, [this, file] { m_transferRunner->AskAndSend(file); });
        }
        return true;
    }
    return TPanel::eventFilter(watched, event);
}

void TfrmMain::HexBoardContextMenu(const QPoint &at) {
    // Shown without a loop of its own; it frees itself when closed.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    FillHexBoardMenu(*menu);
    menu->popup(HexBoard->mapToGlobal(at));
}

void TfrmMain::Guard(const std::function<void()> &handler) {
    try {
        handler();
    } catch (const std::exception &failure) {
        ShowErrorBox(failure, this);
    }
}
