#pragma once

#include "ComPort.h"
#include "HexBoardModel.h"
#include "PortKeeper.h"
#include "ReceivePump.h"
#include "SendItems.h"
#include "SendQueue.h"
#include "SendRepeat.h"
#include "SendSlots.h"
#include "SendText.h"
#include "SetupComPort.h"
#include "TPanel.h"

#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class QLabel;
class QMenu;
class TCaptureRunner;
class TFocusFrames;
class TTransferRunner;
class TLineControlMenu;
class QScrollBar;
class QTimer;
class THexCrtBoard;
class TResizeGrip;
class TSendMemo;
class TStatusLight;
class TStatusLightController;
class TTerminal;
class TzqColorPanel;
class TzqFlat;
class TzqGradiButton;
class TzqGradiColors;
class TzqGradiSpeedButton;

// Where the window of `outerSize` first opens in a screen's available area: centred, with its
// top-left corner kept inside the area.
QPoint FirstWindowPosition(const QRect &area, const QSize &outerSize);

// Maps the face names the window's look uses to faces installed here. Safe to call again.
void InstallFontSubstitutions();

// The program's one main window: status line, PORT button, lights, hex board, terminal pane
// and the send area, over the serial port it owns.
class TfrmMain : public TPanel, public TComPortOwner {
    Q_OBJECT

public:
    // slotFolder: where the slot files live; empty means beside the program when its folder
    // is writable, else the per-user data folder.
    explicit TfrmMain(const QString &slotFolder = QString(), QWidget *parent = nullptr);
    ~TfrmMain() override;

    bool OpenPort(int n) override;
    void ClosePort() override;
    TComPort *ComPort() override { return apdComPort; }
    void UpdateComState();
    void UpdateSendState();

    // The hex board's context menu: its items for `menu`, and the menu shown at a point of the
    // board.
    void FillHexBoardMenu(QMenu &menu);
    void HexBoardContextMenu(const QPoint &at);
    // The selected bytes of the board as escapes at the send box's cursor; what does not fit
    // the send box's limit is refused with a box.
    void PutSelectionIntoSendBox();
    // Asks for a file name (without waiting for the answer) and writes the selected bytes to it.
    void SaveSelectedBytes();
    // Writes bytes to a file on a thread of its own; a failure is told in the error box.
    void WriteBytesFile(const QString &fileName, const QByteArray &bytes);
    // Waits until every file write begun by WriteBytesFile has ended (tests, closing).
    void WaitForFileWrites() { m_fileWrites.waitForDone(); }
    TCaptureRunner *CaptureRunner() const { return m_captureRunner; }
    TTransferRunner *TransferRunner() const { return m_transferRunner; }
    // Whether a file transfer owns the line: the other senders wait meanwhile.
    bool Transferring() const;
    // The lights' context menu: DTR, RTS, pulses and breaks.
    TLineControlMenu *LineControl() const { return m_lineControl; }

    // Sending.
    QString SendItemFileName(int tag, int slot) const;
    void LoadSendItem();
    // Saves the current slot when its box was edited; returns what the user is to be told
    // beyond that (the other program's version kept beside it), or an empty text.
    QString SaveSendItem();
    // Keeps the send box's text, which could not be saved, in a recovery file; returns the line
    // of a box that names it. Throws TFileError when that cannot be written either.
    QString KeepUnsavedText();
    void SelectSendItem(int n);
    void UpdateSendBytes();
    void TransmitSendBytes();
    void ParseAndSend();
    QString SlotFolder() const { return m_slotFolder; }
    int Tag() const { return m_tag; }
    // Whether the window waits for a lost port's device to come back.
    bool WaitingForPort() const { return m_keeper->Waiting(); }
    // Pieces of sent bytes still waiting for room in the port's output buffer.
    std::size_t PendingSends() const { return m_sendQueue.Pending(); }

    // How the port dialog is shown. The window's own runner shows it modal and returns
    // DialogShowing: the window goes on and takes the result when the dialog is done. Tests
    // answer it at once and return the result.
    static constexpr int DialogShowing = -1;
    using TDialogRunner = std::function<int(TfrmSetupComPort &dialog)>;
    void SetDialogRunner(TDialogRunner runner) { m_runDialog = std::move(runner); }
    // The clock the date fields read (tests fix it).
    void SetClock(TSendClock clock) { m_clock = std::move(clock); }

    // Controls and components, under the names the window's look gives them.
    TPanel *pnlStatusBar = nullptr;
    TResizeGrip *imgResize = nullptr;
    TPanel *pnlSend = nullptr;
    TPanel *Panel2 = nullptr;
    std::array<TzqGradiSpeedButton *, 9> btnSendItems{};
    TzqGradiSpeedButton *btnSendItem01 = nullptr;
    TzqGradiButton *btnSend = nullptr;
    TPanel *Panel1 = nullptr;
    TzqGradiButton *btnVosk = nullptr;
    TzqColorPanel *zqColorPanel2 = nullptr;
    TSendMemo *mem = nullptr;
    TPanel *pnlBoard = nullptr;
    TzqColorPanel *zqColorPanel1 = nullptr;
    TzqGradiButton *btnSetupComPort = nullptr;
    QLabel *labComState = nullptr;
    TzqFlat *zqFlat3 = nullptr;
    QLabel *Label2 = nullptr;
    TPanel *Panel4 = nullptr;
    TStatusLight *litRxD = nullptr;
    TStatusLight *litTxD = nullptr;
    TStatusLight *litDSR = nullptr;
    TStatusLight *litDCD = nullptr;
    TStatusLight *litCTS = nullptr;
    TStatusLight *litRing = nullptr;
    TStatusLight *litBreak = nullptr;
    TStatusLight *litError = nullptr;
    TzqColorPanel *pnlHexBoard = nullptr;
    QScrollBar *scrHexBoard = nullptr;
    TzqFlat *zqFlat2 = nullptr;
    QLabel *Label21 = nullptr;
    TzqColorPanel *zqColorPanel3 = nullptr;
    TTerminal *apdTerminal = nullptr;

    TComPort *apdComPort = nullptr;
    TStatusLightController *apdLights = nullptr;
    QTimer *tmrRepeator = nullptr;
    TzqGradiColors *clrsBtns = nullptr;
    TzqGradiColors *clrsBtnIn = nullptr;
    TzqGradiColors *clrsVosk = nullptr;
    TzqGradiColors *btnVoskIn = nullptr;
    TzqGradiColors *clrsBlackDisable = nullptr;

    THexCrtBoard *HexBoard = nullptr;
    int SendItemNo = 1;
    std::string SendBytes;

    // Event handlers.
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormResize();
    void FormDestroy();
    void imgResizeMouseDown();
    void btnVoskClick();
    void btnSetupComPortClick();
    void apdComPortTriggerAvail(std::uint16_t count);
    void btnSendItem01Click(int tag);
    void memChange();
    void memKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void btnSendMouseDown();
    void btnSendMouseUp();
    void tmrRepeatorTimer();

    // The window's keys: F1 the manual, F2 the port dialog, Alt+1 .. Alt+9 a slot, F5 Send,
    // Ctrl+Tab / Ctrl+Shift+Tab to the next / previous area (send box, hex board, terminal pane).
    // None of them types anything in the terminal pane.
    void SendKeyPressed();
    void FocusNextArea(bool forward);
    // Whether an area's frame shows that it has the keyboard.
    bool FocusFrameShown(const QWidget *area) const;
    // How long the window waits for the window system to activate it after it was first shown;
    // then it does what the first activation does.
    static constexpr int FirstActivationWaitMs = 1500;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildLayout();
    void BuildKeys();
    void BuildColorSets();
    // Names and descriptions for screen readers where the look gives a control none of its own.
    void NameForAssistiveTechnologies();
    void DialogClosed();
    void PortOpened(bool takenBack);
    void PortOpenFailed(const QString &reason);
    void LineLost(const QString &reason);
    void StopWaitingForPort();
    // Runs a handler; a failure reaches the standard error box and the program goes on.
    void Guard(const std::function<void()> &handler);

    QString m_slotFolder;
    int m_tag = 0;
    TCaptureRunner *m_captureRunner = nullptr;
    TTransferRunner *m_transferRunner = nullptr;
    TLineControlMenu *m_lineControl = nullptr;
    // The window was asked to close while a transfer ran: it closes once the cancel is done.
    bool m_closeAfterTransfer = false;
    TFocusFrames *m_focusFrames = nullptr;
    // A failure to tell once the window is on the screen (the first slot's file at start).
    QString m_startNotice;
    bool m_shown = false;
    bool m_activated = false;
    // The reads of the bytes taken from the port last; kept to keep its room.
    std::vector<TComPort::TReadBlock> m_readBlocks;
    TSendQueue m_sendQueue;
    TDialogRunner m_runDialog;
    // The port the user chose, kept across a lost line.
    TPortKeeper *m_keeper = nullptr;
    // The port dialog while it is shown.
    QPointer<TfrmSetupComPort> m_dialog;
    TSendClock m_clock = MakeLocalClock();
    // Where "Save bytes as" wrote last, and the thread that writes such files.
    QString m_bytesFolder;
    QThreadPool m_fileWrites;
    // The slots behind the send box, the Send button's repetition, and the way received bytes
    // reach the board.
    TSendSlots m_slots;
    TSendRepeat m_repeat;
    TReceivePump m_receivePump;
};
