#pragma once
// The log panel along the window's right edge: the title, the lines newest first (built lazily, only the visible
// ones), or a muted note when there are none, and the clear button, which asks the server holder to clear.

#include "models/log_entry.hpp"
#include "presentation/bloc_types.hpp"

#include <QWidget>

#include <vector>

class QAbstractItemModel;
class QLabel;
class QListView;
class QStackedWidget;

namespace sopora {

class LogListModel;

class LogsDrawer : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 370;

    explicit LogsDrawer(ServerBlocBase& serverBloc, QWidget* parent = nullptr);

    // `logs` oldest first, as the state holds them.
    void render(const std::vector<LogEntryPtr>& logs);

    // Row 0 is the newest line.
    QAbstractItemModel* model() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void _clearLogs();
    void _retranslate();

    ServerBlocBase& _serverBloc;
    LogListModel* _model;
    QLabel* _title;
    QLabel* _empty;
    QListView* _list;
    QStackedWidget* _body;
};

}  // namespace sopora
