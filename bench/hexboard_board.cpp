// Costs of the hex board: appending, rendering the off-screen image, and CPU time per MB
// appended with one paint per frame, at the designed size and at a maximised board.
// Prints figures only; it does not pass or fail.

#include "HexCrtBoard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr double MB = 1024.0 * 1024.0;
constexpr int FramesPerSecond = 60;

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct Size {
    const char *name;
    int width, height;
};
const Size Sizes[] = {{"designed 346x193", 346, 193}, {"maximised 1900x700", 1900, 700}};

std::vector<char> RandomBytes(std::size_t n) {
    std::mt19937 random(42);
    std::vector<char> bytes(n);
    for (auto &b : bytes) {
        b = char(random() & 0xFF);
    }
    return bytes;
}

// Shows a top-level widget and waits until its window is exposed: before that a repaint paints
// nothing.
void ShowExposed(QWidget &widget) {
    widget.show();
    QElapsedTimer waited;
    waited.start();
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) &&
           waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QApplication::processEvents();
}

void ShowSized(THexCrtBoard &board, const Size &size) {
    board.resize(size.width, size.height);
    ShowExposed(board);
}

// Appends n bytes in the receive path's blocks of at most 1024, cycling through the source.
void Append(THexCrtBoard &board, const std::vector<char> &source, std::size_t &at, long n) {
    while (n > 0) {
        const int block = int(std::min<long>(n, 1024));
        if (at + std::size_t(block) > source.size()) {
            at = 0;
        }
        board.AddBytes(source.data() + at, bkReceived, block);
        at += std::size_t(block);
        n -= block;
    }
}

void AppendThroughput(const std::vector<char> &source) {
    std::printf("AddBytes, 1024-byte blocks, no painting (the image is only marked stale):\n");
    for (const bool withBar : {false, true}) {
        for (const Size &size : Sizes) {
            // As in the window: the board and its scroll bar side by side on a panel.
            QWidget panel;
            panel.resize(size.width + 17, size.height);
            THexCrtBoard board(&panel);
            board.setGeometry(0, 0, size.width, size.height);
            QScrollBar bar(Qt::Vertical, &panel);
            bar.setGeometry(size.width, 0, 17, size.height);
            if (withBar) {
                board.AttachScrollBar(&bar);
            }
            ShowExposed(panel);
            std::size_t at = 0;
            const long total = 256L * 1024 * 1024;
            const double start = CpuSeconds();
            Append(board, source, at, total);
            const double spent = CpuSeconds() - start;
            std::printf("  %-20s %-15s %8.1f MB/s  (%.3f ms CPU per MB, %.2f ns per byte)\n",
                        size.name, withBar ? "with scroll bar" : "no scroll bar",
                        total / MB / spent, spent * 1000.0 / (total / MB),
                        spent * 1e9 / double(total));
        }
    }
}

void RenderCost(const std::vector<char> &source) {
    std::printf("Full render of a full view (glyph cache blit) and a full repaint (render + "
                "copy to the window):\n");
    for (const Size &size : Sizes) {
        THexCrtBoard board;
        ShowSized(board, size);
        std::size_t at = 0;
        Append(board, source, at, 10000);
        board.RenderedImage();

        const int rounds = 2000;
        double start = CpuSeconds();
        for (int i = 0; i < rounds; ++i) {
            board.DrawCells();
            board.RenderedImage();
        }
        const double render = (CpuSeconds() - start) / rounds;

        start = CpuSeconds();
        for (int i = 0; i < rounds; ++i) {
            board.DrawCells();
            board.repaint();
        }
        const double repaint = (CpuSeconds() - start) / rounds;
        std::printf("  %-20s %5d cells  render %8.1f us  repaint %8.1f us\n", size.name,
                    board.ColCount() * board.RowCount(), render * 1e6, repaint * 1e6);
    }
}

// Appends at a fixed rate in simulated time, painting once per frame; the CPU time is that of
// the work alone, so the figure is what the board costs per MB at that rate.
double PacedCostPerMB(const Size &size, double bytesPerSecond, const std::vector<char> &source) {
    THexCrtBoard board;
    ShowSized(board, size);
    std::size_t at = 0;
    const long total = 2L * 1024 * 1024;
    const long perFrame = long(bytesPerSecond / FramesPerSecond);
    const double start = CpuSeconds();
    for (long done = 0; done < total; done += perFrame) {
        Append(board, source, at, perFrame);
        board.repaint();
    }
    return (CpuSeconds() - start) / (total / MB);
}

// Appends as fast as the board takes bytes and paints once per frame of wall time.
void FloodCost(const Size &size, const std::vector<char> &source, double &costPerMB, double &rate) {
    THexCrtBoard board;
    ShowSized(board, size);
    std::size_t at = 0;
    long total = 0;
    QElapsedTimer wall;
    wall.start();
    QElapsedTimer frame;
    frame.start();
    const double start = CpuSeconds();
    while (wall.elapsed() < 2000) {
        Append(board, source, at, 1024);
        total += 1024;
        if (frame.nsecsElapsed() >= 1000000000LL / FramesPerSecond) {
            board.repaint();
            frame.restart();
        }
    }
    const double spent = CpuSeconds() - start;
    costPerMB = spent / (total / MB);
    rate = total / MB / (wall.nsecsElapsed() * 1e-9);
}

void CostPerMB(const std::vector<char> &source) {
    std::printf("CPU seconds per MB appended, one paint per frame at %d frames per second:\n",
                FramesPerSecond);
    const double rates[] = {115.2e3, 1.2e6};
    for (double rate : rates) {
        double cost[2] = {};
        for (int s = 0; s < 2; ++s) {
            cost[s] = PacedCostPerMB(Sizes[s], rate, source);
        }
        std::printf("  paced %6.0f kB/s   designed %.4f s/MB   maximised %.4f s/MB   ratio "
                    "%.2f\n",
                    rate / 1e3, cost[0], cost[1], cost[1] / cost[0]);
    }
    double cost[2] = {};
    double achieved[2] = {};
    for (int s = 0; s < 2; ++s) {
        FloodCost(Sizes[s], source, cost[s], achieved[s]);
    }
    std::printf("  flood (as fast as it takes them): designed %.4f s/MB at %.0f MB/s   "
                "maximised %.4f s/MB at %.0f MB/s   ratio %.2f\n",
                cost[0], achieved[0], cost[1], achieved[1], cost[1] / cost[0]);
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const std::vector<char> source = RandomBytes(1 << 20);
    AppendThroughput(source);
    RenderCost(source);
    CostPerMB(source);
    return 0;
}
