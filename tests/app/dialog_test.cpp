/*
 * Plays the user of the serial-port setup dialog, with clicks and keys, and checks what reaches
 * the main window's port, its label and the dialog's own caption. A test hands MakeWindow or
 * SetDialogRunner a lambda, and btnSetupComPortClick runs it with the dialog; the lambda's return
 * value stands for the way the dialog ended. The lambdas reach the port through the fixture's
 * window member and leave findings in captured locals, which are read once btnSetupComPortClick
 * has returned. Ports open after the click that asks for them, so OpeningSettled comes before a
 * check of the outcome.
 */
#include "Ser2net.h"
#include "OpenNow.h"
#include "WindowFixture.h"

#include "PortMap.h"
#include "RadioGroup.h"
#include "zqGradiBtn.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>

using DialogTest = WindowFixture;

namespace {

// Port numbers that another port object can open now, of the two the fixture provides.
bool CanOpen(int number) {
    TComPort probe;
    probe.SetComNumber(static_cast<std::uint16_t>(number));
    // OpenNow tells of a failure by throwing EComPortError, which becomes the answer false; an
    // exception of another type passes through and fails the test.
    try {
        OpenNow(probe);
    } catch (const EComPortError &) {
        return false;
    }
    return true;
}

// Clicks an item of a radio group as the user does.
void ClickItem(TRadioGroup *group, int index) {
    // A real click on the button runs the group's own handling of user input. Items count from 0
    // and ports from 1, so index 0 is port 1.
    QTest::mouseClick(group->Button(index), Qt::LeftButton);
}

} // namespace

TEST_F(DialogTest, FirstStartShowsTheDefaultsAndCancelLeavesThePortClosed) {
    TfrmMain &w = MakeWindow([](TfrmSetupComPort &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Serial port"));
        EXPECT_EQ(d.size(), QSize(254, 443));
        EXPECT_EQ(d.radComPort->Count(), 25);
        // No port is chosen at the first start, although the line settings below already have
        // their defaults.
        EXPECT_EQ(d.radComPort->ItemIndex(), -1);
        EXPECT_EQ(d.radBaud->Item(d.radBaud->ItemIndex()), QStringLiteral("115200"));
        EXPECT_EQ(d.radDatabits->Item(d.radDatabits->ItemIndex()), QStringLiteral("8 bit"));
        EXPECT_EQ(d.radParity->Item(d.radParity->ItemIndex()), QStringLiteral("none"));
        EXPECT_EQ(d.radStopBits->Item(d.radStopBits->ItemIndex()), QStringLiteral("1"));
        // The ports fill five columns of five, 1 to 5 in the first.
        EXPECT_EQ(d.radComPort->Button(0)->x(), d.radComPort->Button(4)->x());
        // Items run down a column before the next begins: items 0 to 4 share one x, and item 5,
        // port 6, starts again at the top, further right.
        EXPECT_LT(d.radComPort->Button(4)->x(), d.radComPort->Button(5)->x());
        EXPECT_EQ(d.radComPort->Button(0)->y(), d.radComPort->Button(5)->y());
        // Button1 cancels the dialog. Passing its result on gives the window the outcome that the
        // click really produced.
        QTest::mouseClick(d.Button1, Qt::LeftButton);
        return d.result();
    });
    w.btnSetupComPortClick();
    EXPECT_FALSE(w.apdComPort->Open());
    EXPECT_EQ(w.labComState->text(), QStringLiteral("Serial port is not opened."));
}

TEST_F(DialogTest, ClickingAPortOpensItAndConfirmAppliesTheLineSettings) {
    int result = 0;
    // Two stages are told apart here: the click on a port opens it at once with the settings in
    // force, while changes to the settings stay in the dialog until btnConfirm.
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        ClickItem(d.radComPort, 0);
        // Without this wait the checks below could meet an opening that is still under way.
        OpeningSettled();
        EXPECT_TRUE(window->apdComPort->Open()) << "a click opens the port";
        EXPECT_EQ(window->apdComPort->Baud(), 115200);
        ClickItem(d.radBaud, 6);     // 9600
        ClickItem(d.radDatabits, 2); // 7 bit
        EXPECT_EQ(window->apdComPort->Baud(), 115200) << "settings wait for O.K.";
        QTest::mouseClick(d.btnConfirm, Qt::LeftButton);
        result = d.result();
        return result;
    });
    w.btnSetupComPortClick();
    EXPECT_EQ(result, TfrmSetupComPort::mrOk);
    // The text mixes both sources: 9600 and 7 come from the clicks, parity and stop bits from the
    // untouched defaults.
    EXPECT_EQ(w.labComState->text(),
              QStringLiteral("com1, 9600, 7 data bits, none parity, 1 stop bit"));
    EXPECT_TRUE(w.btnSend->isEnabled());
}

TEST_F(DialogTest, CancelKeepsAPortOpenedByAClick) {
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        ClickItem(d.radComPort, 0);
        OpeningSettled();
        // This choice is to be lost: the label below must still say 115200, the speed the port was
        // opened with.
        ClickItem(d.radBaud, 0);
        QTest::mouseClick(d.Button1, Qt::LeftButton);
        return d.result();
    });
    w.btnSetupComPortClick();
    EXPECT_TRUE(w.apdComPort->Open());
    EXPECT_EQ(w.labComState->text(),
              QStringLiteral("com1, 115200, 8 data bits, none parity, 1 stop bit"));
}

TEST_F(DialogTest, ClickingAnotherPortLeavesOnlyThatOneOpen) {
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        ClickItem(d.radComPort, 0);
        OpeningSettled();
        // Port 1 is open by now, so this click has to close it before port 2 can take its place.
        // The lambda returns without waiting, so the opening may outlast the dialog; the test
        // waits for it after btnSetupComPortClick.
        ClickItem(d.radComPort, 1);
        return TfrmSetupComPort::mrCancel;
    });
    w.btnSetupComPortClick();
    ASSERT_TRUE(OpeningSettled());
    EXPECT_EQ(w.apdComPort->ComNumber(), 2);
    EXPECT_TRUE(w.apdComPort->Open());
    // The window's port lets go of the device a moment after closing.
    EXPECT_TRUE(WaitFor([] { return CanOpen(1); }));
    // A second object failing to open port 2 shows that the window's port really holds the device
    // and does not merely report itself open.
    EXPECT_FALSE(CanOpen(2));
}

TEST_F(DialogTest, APortThatCannotBeOpenedIsReportedInTheCaption) {
    // The holder takes port 2 before a window exists, so the first case meets a device in use. It
    // lives to the end of the test, through both cases.
    TComPort holder;
    holder.SetComNumber(2);
    OpenNow(holder);
    struct Case {
        const char *name;
        int index;
        const char *caption;
    } cases[] = {
        {"held by another port", 1, " Other use 2com port!!"},
        {"no device behind the number", 2, " Other use 3com port!!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString caption;
        int selection = 0;
        // Each case gets a window of its own, so a failure in the first cannot colour the second.
        TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
            ClickItem(d.radComPort, c.index);
            OpeningSettled();
            caption = d.windowTitle();
            // A failed opening takes the selection back to -1, so the dialog does not show a port
            // as chosen that is not open.
            selection = d.radComPort->ItemIndex();
            EXPECT_FALSE(d.radComPort->Button(c.index)->toolTip().isEmpty());
            return TfrmSetupComPort::mrCancel;
        });
        w.btnSetupComPortClick();
        EXPECT_EQ(caption, QString::fromLatin1(c.caption));
        EXPECT_EQ(selection, -1);
        EXPECT_FALSE(w.apdComPort->Open());
        EXPECT_EQ(w.labComState->text(), QStringLiteral("Serial port is not opened."));
        // The failure is told in the caption and must not also arrive in the fixture's list of
        // errors.
        EXPECT_TRUE(errors.isEmpty());
    }
}

TEST_F(DialogTest, ARemotePortShowsItsUrlAndFailsLikeALocalOne) {
    // Nothing listens on the port of the URL.
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(Ser2netServer::FreePort());
    // The old list has to go first. The assignment alone would build the new list while the old
    // one still stood and destroy the old one after it, so two scoped lists would overlap and end
    // in the wrong order.
    ports.reset();
    ports = std::make_unique<ScopedPortList>(QStringList{url});
    QString caption;
    QString tip;
    int selection = 0;
    QString connecting;
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        tip = d.radComPort->Button(0)->toolTip();
        ClickItem(d.radComPort, 0);
        // A remote port connects in the background; the dialog says so until the outcome.
        connecting = d.windowTitle();
        // The wait ends when the attempt is over, whether it succeeded or failed, and gives up
        // after 10 seconds.
        WaitFor([&] { return !window->apdComPort->Opening(); }, 10000);
        caption = d.windowTitle();
        selection = d.radComPort->ItemIndex();
        return TfrmSetupComPort::mrCancel;
    });
    w.btnSetupComPortClick();
    EXPECT_TRUE(tip.contains(url)) << tip.toStdString();
    EXPECT_EQ(connecting, QStringLiteral("Connecting to port 1…"));
    EXPECT_EQ(caption, QStringLiteral(" Other use 1com port!!"));
    EXPECT_EQ(selection, -1);
    EXPECT_FALSE(w.apdComPort->Open());
    // The caption has room for the number only; the error kept by the port names the URL that was
    // tried.
    EXPECT_TRUE(w.apdComPort->LastOpenError().contains(url));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DialogTest, ShowingTheDialogReopensTheCurrentPort) {
    TfrmMain &w = MakeWindow([](TfrmSetupComPort &) { return TfrmSetupComPort::mrCancel; });
    ASSERT_TRUE(OpenPortNow(w, 1));
    // The spy starts after the port was opened above, so it counts only what showing the dialog
    // causes.
    QSignalSpy changes(w.apdComPort, &TComPort::OpenChanged);
    int selected = -1;
    w.SetDialogRunner([&](TfrmSetupComPort &d) {
        selected = d.radComPort->ItemIndex();
        return TfrmSetupComPort::mrCancel;
    });
    w.btnSetupComPortClick();
    EXPECT_EQ(selected, 0);
    ASSERT_TRUE(OpeningSettled());
    // Exactly one closing followed by one opening: the dialog lets go of port 1 and takes it
    // again, without a click.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_FALSE(changes[0][0].toBool());
    EXPECT_TRUE(changes[1][0].toBool());

    // A port that failed keeps its number, so the next showing tries it again at once.
    TComPort holder;
    // Closing frees the device but leaves number 1 set in the window's port. The holder then takes
    // the device, so that the dialog's own attempt must fail.
    w.ClosePort();
    holder.SetComNumber(1);
    // The window's port lets go of the device a moment after closing.
    ASSERT_TRUE(WaitFor([&] {
        // A failed try is swallowed and WaitFor calls again, until the holder has the port or the
        // time is up.
        try {
            OpenNow(holder);
        } catch (const EComPortError &) {
        }
        return holder.Open();
    }));
    QString caption;
    // Nothing is clicked in this runner, so the caption can come only from the attempt the dialog
    // makes as it is shown.
    w.SetDialogRunner([&](TfrmSetupComPort &d) {
        OpeningSettled();
        caption = d.windowTitle();
        return TfrmSetupComPort::mrCancel;
    });
    w.btnSetupComPortClick();
    EXPECT_EQ(caption, QStringLiteral(" Other use 1com port!!"));
}

TEST_F(DialogTest, StopBitsAndParityAreStoredByTheirCodes) {
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        ClickItem(d.radStopBits, 1); // 1.5
        ClickItem(d.radParity, 4);   // space
        ClickItem(d.radDatabits, 0); // 5 bit
        QTest::mouseClick(d.btnConfirm, Qt::LeftButton);
        return d.result();
    });
    w.btnSetupComPortClick();
    // The stored number is neither the item's index, 1, nor the 1.5 it shows, so the dialog has to
    // translate it. For parity, index and code are both 4; for data bits, item 0 stores the count
    // itself, 5.
    EXPECT_EQ(w.apdComPort->StopBits(), 5);
    EXPECT_EQ(w.apdComPort->Parity(), 4);
    EXPECT_EQ(w.apdComPort->DataBits(), 5);
    // Confirming with no port chosen stores the settings and opens nothing.
    EXPECT_FALSE(w.apdComPort->Open());
}

TEST_F(DialogTest, ArrowKeysOpenEachPortInTurn) {
    QList<int> opened;
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        // The dialog is the context object, so the connection ends with it. Only openings are
        // recorded; the closings between them would otherwise appear in the list too.
        QObject::connect(window->apdComPort, &TComPort::OpenChanged, &d, [&](bool open) {
            if (open) {
                opened.append(window->apdComPort->ComNumber());
            }
        });
        ClickItem(d.radComPort, 0);
        OpeningSettled();
        // The key goes to the button that holds the selection, and moving the selection counts as
        // a click. Each opening is awaited before the next key, so that no number is skipped over.
        QTest::keyClick(d.radComPort->Button(0), Qt::Key_Down);
        EXPECT_EQ(d.radComPort->ItemIndex(), 1);
        OpeningSettled();
        QTest::keyClick(d.radComPort->Button(1), Qt::Key_Up);
        EXPECT_EQ(d.radComPort->ItemIndex(), 0);
        OpeningSettled();
        return TfrmSetupComPort::mrCancel;
    });
    w.btnSetupComPortClick();
    EXPECT_EQ(opened, (QList<int>{1, 2, 1}));
}

namespace {

// The darkest grey of an item's caption, as drawn.
int DarkestCaptionGrey(QRadioButton *button) {
    // The caption is measured from a picture of the button, which shows the colour really drawn
    // whatever the style does with the palette.
    const QImage image = button->grab().toImage();
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // The style tells where the caption lies, so the round mark beside it, which may be darker, is
    // left out. Cutting the area to the image keeps pixel() within its range.
    const QRect caption =
        button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button) &
        image.rect();
    int darkest = 255;
    // bottom() and right() of a QRect are the last row and column inside it, hence <=. For an
    // empty area the loops do not run and the result stays 255, white.
    for (int y = caption.top(); y <= caption.bottom(); ++y) {
        for (int x = caption.left(); x <= caption.right(); ++x) {
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
    }
    return darkest;
}

} // namespace

TEST_F(DialogTest, NumbersWithoutADeviceAreDimmedButSelectable) {
    QTemporaryDir folder;
    const QString later = folder.filePath(QStringLiteral("plugged-later"));
    // 1 a device, 2 an empty place, 3 a device, 4 a path with nothing behind it yet.
    ScopedPortList gaps({QString::fromStdString(peer1.devicePath()), QString(),
                         QString::fromStdString(peer2.devicePath()), later});
    // What one showing of the dialog looked like, gathered while the runner has the dialog at hand
    // and compared afterwards.
    struct Seen {
        QList<bool> dimmed;
        QList<int> darkest;
        QStringList tips;
        QString caption;
    };
    // Builds a runner that fills the given Seen. The runner keeps a reference to it, so the Seen
    // must outlive the window's use of the runner.
    auto look = [this](Seen &seen, bool clickFour) {
        return [this, &seen, clickFour](TfrmSetupComPort &d) {
            d.show();
            // Four places are listed; the fifth item is past the end of the list and must look
            // like the empty place 2.
            for (int i = 0; i < 5; ++i) {
                seen.dimmed.append(d.radComPort->ItemDimmed(i));
                seen.darkest.append(DarkestCaptionGrey(d.radComPort->Button(i)));
                seen.tips.append(d.radComPort->Button(i)->toolTip());
            }
            if (clickFour) {
                ClickItem(d.radComPort, 3);
                OpeningSettled();
                seen.caption = d.windowTitle();
            }
            return TfrmSetupComPort::mrCancel;
        };
    };
    Seen first;
    TfrmMain &w = MakeWindow(look(first, true));
    w.btnSetupComPortClick();
    EXPECT_EQ(first.dimmed, (QList<bool>{false, true, false, true, true}));
    // Dimmed captions are drawn lighter than normal ones.
    EXPECT_LT(first.darkest[0] + 40, first.darkest[1]);
    // The gap of 40 grey levels keeps small drawing differences from passing as dimming: if a
    // normal caption's darkest pixel is 10, the dimmed one must be above 50.
    EXPECT_LT(first.darkest[2] + 40, first.darkest[3]);
    EXPECT_EQ(first.tips[1], QStringLiteral("No device for port 2"));
    EXPECT_TRUE(first.tips[3].startsWith(later));
    EXPECT_EQ(first.caption, QStringLiteral(" Other use 4com port!!"))
        << "a dimmed number is still clicked and tried";

    // A device that appears while the program runs shows normal at the next showing.
    ASSERT_TRUE(QFile::link(QString::fromStdString(peer2.devicePath()), later));
    Seen second;
    w.SetDialogRunner(look(second, false));
    w.btnSetupComPortClick();
    EXPECT_EQ(second.dimmed, (QList<bool>{false, true, false, false, true}));
    // The same item is compared with itself: number 4 has to be clearly darker than at the first
    // showing.
    EXPECT_LT(second.darkest[3] + 40, first.darkest[3]);
}

TEST_F(DialogTest, AMalformedPortMapFileIsToldInTheToolTips) {
    QTemporaryDir config;
    QDir().mkpath(config.filePath(QStringLiteral("quendal")));
    QFile file(config.filePath(QStringLiteral("quendal/ports")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first line is well formed, yet the second spoils the whole file. The message quotes the
    // second line's entry without its remark.
    file.write("/dev/ttyUSB0\nttyUSB1 # second adapter\n");
    file.close();
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldPorts = qgetenv("QUENDAL_PORTS");
    // The folder must be in place before the window is made and the dialog asks for the ports.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qunsetenv("QUENDAL_PORTS");
    QStringList tips;
    TfrmMain &w = MakeWindow([&](TfrmSetupComPort &d) {
        for (int i = 0; i < d.radComPort->Count(); ++i) {
            tips.append(d.radComPort->Button(i)->toolTip());
        }
        return TfrmSetupComPort::mrCancel;
    });
    w.btnSetupComPortClick();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("QUENDAL_PORTS", oldPorts);
    ASSERT_EQ(tips.size(), 25);
    for (int i = 0; i < tips.size(); ++i) {
        const QString &tip = tips[i];
        // Nothing was read from the file before: no number has a device, not even one of the
        // system's.
        EXPECT_TRUE(tip.startsWith(QStringLiteral("No device for port %1\n").arg(i + 1)))
            << tip.toStdString();
        EXPECT_TRUE(tip.contains(file.fileName() + QStringLiteral(" was not used: line 2 holds "
                                                                  "\"ttyUSB1\"")))
            << tip.toStdString();
    }
}

namespace {

// Points the program at a port-map file of its own, with no QUENDAL_PORTS, for the life of the
// object.
class ScopedPortMapFile {
public:
    // The old values are read before the body changes them. qgetenv gives an empty array both for
    // an unset variable and for an empty one, so the flags remember which it was.
    ScopedPortMapFile()
        : m_oldConfig(qgetenv("XDG_CONFIG_HOME")),
          m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          m_oldPorts(qgetenv("QUENDAL_PORTS")),
          m_hadPorts(qEnvironmentVariableIsSet("QUENDAL_PORTS")) {
        // Opening a file for writing does not create its folder, so the folder is made here, ahead
        // of Write.
        QDir().mkpath(m_config.filePath(QStringLiteral("quendal")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        qunsetenv("QUENDAL_PORTS");
    }
    ~ScopedPortMapFile() {
        Restore("XDG_CONFIG_HOME", m_hadConfig, m_oldConfig);
        Restore("QUENDAL_PORTS", m_hadPorts, m_oldPorts);
    }

    QString Path() const { return m_config.filePath(QStringLiteral("quendal/ports")); }
    // Replaces the whole content, so a test can write the map again later. True means the file was
    // opened and took the full length of the text; it is closed on return.
    bool Write(const QByteArray &text) const {
        QFile file(Path());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(text) == text.size();
    }

private:
    // A variable that did not exist is removed again rather than left behind empty.
    static void Restore(const char *name, bool had, const QByteArray &value) {
        if (had) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }

    QTemporaryDir m_config;
    QByteArray m_oldConfig;
    bool m_hadConfig;
    QByteArray m_oldPorts;
    bool m_hadPorts;
};

} // namespace

TEST_F(DialogTest, AfterThePortMapFileTurnsMalformedTheDialogReopensOnlyTheDeviceThatWasOpen) {
    // Without the fixture's list the port numbers come from the map file written below.
    ports.reset();
    ScopedPortMapFile map;
    const QByteArray device = QByteArray::fromStdString(peer1.devicePath());
    ASSERT_TRUE(map.Write(device + "\n"));
    TfrmMain &w = MakeWindow();
    ASSERT_TRUE(OpenPortNow(w, 1));
    ASSERT_EQ(w.apdComPort->DeviceName(), QString::fromLatin1(device));

    ASSERT_TRUE(map.Write(device + "\nttyUSB1 # second adapter\n"));
    // A map that moved port 1 would have the dialog open another device, possibly one of the
    // machine's own UARTs; stop before that.
    const std::optional<TPortEntry> entry = PortMapEntry(1);
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(entry->Device, QString::fromLatin1(device));
    QStringList tips;
    w.SetDialogRunner([&](TfrmSetupComPort &d) {
        OpeningSettled();
        for (int i = 0; i < d.radComPort->Count(); ++i) {
            tips.append(d.radComPort->Button(i)->toolTip());
        }
        return TfrmSetupComPort::mrCancel;
    });
    // Set up after the first opening, which must not be counted below.
    QSignalSpy changes(w.apdComPort, &TComPort::OpenChanged);
    w.btnSetupComPortClick();
    ASSERT_TRUE(OpeningSettled());
    // The dialog closed and opened the port again as it came up, on the same device.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_TRUE(w.apdComPort->Open());
    EXPECT_EQ(w.apdComPort->DeviceName(), QString::fromLatin1(device));
    ASSERT_EQ(tips.size(), 25);
    EXPECT_TRUE(tips[0].startsWith(QString::fromLatin1(device))) << tips[0].toStdString();
    EXPECT_TRUE(tips[1].startsWith(QStringLiteral("No device for port 2\n")))
        << tips[1].toStdString();
    for (const QString &tip : tips) {
        EXPECT_TRUE(tip.contains(map.Path() + QStringLiteral(" was not used: line 2 holds "
                                                             "\"ttyUSB1\"")))
            << tip.toStdString();
    }
}
