// The yardstick for the desktop's window figures: a bare Qt Widgets window that does nothing, so the desktop's
// memory and launch time are judged against what Qt itself costs on this machine.
// --timer adds a bare once-a-second timer, the floor for the hidden app's CPU figure.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

// Says once, on stdout, when the window's first frame has been exposed.
class BareWindow : public QWidget {
public:
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Paint && !_announced) {
            _announced = true;
            std::puts("first frame shown");
            std::fflush(stdout);
        }
        return handled;
    }

private:
    bool _announced = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    bool withTimer = false;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        withTimer = withTimer || std::strcmp(argv[i], "--timer") == 0;
        hidden = hidden || std::strcmp(argv[i], "--hidden") == 0;
    }
    QTimer tick;
    if (withTimer) {
        QObject::connect(&tick, &QTimer::timeout, &app, [] {});
        tick.start(1000);
    }
    BareWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(400, 300);
    QLabel label(QStringLiteral("Bare window"), &window);
    if (!hidden) {
        window.show();
    }
    return QApplication::exec();
}
