#pragma once
// Notices that the application is being ended from outside rather than through its own exit: a terminate or
// interrupt signal (on POSIX systems) or the end of the desktop session. The callback runs once, on the event loop,
// never inside a signal handler.

#include <QObject>

#include <functional>

namespace sopora {

class ExternalEndWatcher : public QObject {
    Q_OBJECT

public:
    explicit ExternalEndWatcher(std::function<void()> onEnd, QObject* parent = nullptr);
    ~ExternalEndWatcher() override;

private:
    void _end();

    std::function<void()> _onEnd;
    bool _ended = false;
};

}  // namespace sopora
