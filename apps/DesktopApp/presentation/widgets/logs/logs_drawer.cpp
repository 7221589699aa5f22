/*
 * Presents the log as a list view whose model reverses the order and whose delegate paints each
 * row from the model's data. render() is the way in: it hands the lines to the model and then
 * picks the list or the empty note in the stacked body. A row that becomes current is covered by
 * an editor, a real widget with selectable text. The clear button only posts an event to the
 * server bloc, so the panel itself changes at the next render().
 */
#include "presentation/widgets/logs/logs_drawer.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "keystal/widgets/sop_outlined_button.hpp"
#include "presentation/widgets/logs/log_entry_widget.hpp"

#include <QAbstractListModel>
#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace sopora {

// The log lines newest first, over the state's list which is oldest first.
class LogListModel : public QAbstractListModel {
public:
    static constexpr int kTimeRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    // Replaces the whole list through a model reset, which makes the view close an open line and
    // forget its current row. An equal list returns early, so repeated renders with the same lines
    // leave a line that is being read or copied alone.
    void setLogs(const std::vector<LogEntryPtr>& logs) {
        if (logs == _logs) {
            return;
        }
        beginResetModel();
        _logs = logs;
        endResetModel();
    }

    // Maps a view row to the stored order: with 3 lines, row 0 gives index 3 - 1 - 0 = 2, the
    // newest, and row 2 gives index 0. There is no range check, so the row must lie between 0 and
    // the line count less one.
    const LogEntryPtr& entryAt(int row) const { return _logs[_logs.size() - 1 - static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A valid parent is itself a line, and lines have no children in a flat list model.
        return parent.isValid() ? 0 : static_cast<int>(_logs.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        const LogEntry& entry = *entryAt(index.row());
        if (role == Qt::DisplayRole) {
            return entry.message();
        }
        if (role == kTimeRole) {
            return formattedTime(entry);
        }
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // The view opens an editor only for editable items, so without this flag no line could be
        // opened for selecting text. The text itself stays read-only.
        return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
    }

private:
    std::vector<LogEntryPtr> _logs;
};

namespace {

// Paints the lines that are not open; the line the user clicks becomes a real LogEntryWidget, whose message can
// be selected and copied.
class LogEntryDelegate : public QStyledItemDelegate {
public:
    // The model is kept, not owned, because sizeHint and createEditor need the entry itself, which
    // the model's roles do not carry.
    LogEntryDelegate(LogListModel* model, QObject* parent) : QStyledItemDelegate(parent), _model(model) {}

    // Draws by hand what LogEntryWidget lays out with labels. Fonts, margins and gap have to stay
    // equal to that widget's, or the text would jump when a line opens.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& theme = keystal::AppTheme::current();
        const QRect area = option.rect.adjusted(LogEntryWidget::kHorizontalMargin, LogEntryWidget::kVerticalMargin,
                                                -LogEntryWidget::kHorizontalMargin, -LogEntryWidget::kVerticalMargin);
        // The view uses one painter for many rows, so the font and pen set here must not leak into
        // the next one.
        painter->save();
        const QFont timeFont = keystal::AppTheme::font(keystal::TextStyle::labelMedium, 600);
        painter->setFont(timeFont);
        painter->setPen(theme.primary);
        const int timeHeight = QFontMetrics(timeFont).height();
        painter->drawText(QRect(area.left(), area.top(), area.width(), timeHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(LogListModel::kTimeRole).toString());
        painter->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));
        painter->setPen(theme.onSurface);
        // The wrap flags match those in heightForEntry, so the message breaks where it was
        // measured and fits the row's height.
        painter->drawText(QRect(area.left(), area.top() + timeHeight + LogEntryWidget::kGap, area.width(),
                                area.height() - timeHeight - LogEntryWidget::kGap),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere,
                          index.data(Qt::DisplayRole).toString());
        // Rows are divided by a line on their own last pixel row, as QRect::bottom() is top +
        // height - 1. With 5 rows, rows 0 to 3 get one and row 4 does not.
        if (index.row() < index.model()->rowCount() - 1) {
            painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                              theme.outlineVariant);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Height depends on where the message wraps, so a usable width is needed even when the
        // option's rectangle is empty; the drawer's full width stands in then.
        const int width = option.rect.width() > 0 ? option.rect.width() : LogsDrawer::kWidth;
        return {width, LogEntryWidget::heightForEntry(*_model->entryAt(index.row()), width)};
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                          const QModelIndex& index) const override {
        auto* editor = new LogEntryWidget(_model->entryAt(index.row()), parent);
        // The editor lies on top of the painted row, whose text would show through without a
        // filled background.
        editor->setAutoFillBackground(true);
        return editor;
    }

    // There is nothing to copy either way: the widget receives its entry when it is created, and
    // the user cannot change it.
    void setEditorData(QWidget* /*editor*/, const QModelIndex& /*index*/) const override {}
    void setModelData(QWidget* /*editor*/, QAbstractItemModel* /*model*/, const QModelIndex& /*index*/) const override {
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& /*index*/) const override {
        // One pixel shorter than the row, so the dividing line painted below stays visible: a row
        // 60 high gets an editor 59 high.
        editor->setGeometry(option.rect.adjusted(0, 0, 0, -1));
    }

private:
    LogListModel* _model;
};

}  // namespace

LogsDrawer::LogsDrawer(ServerBlocBase& serverBloc, QWidget* parent)
    : QWidget(parent), _serverBloc(serverBloc), _model(new LogListModel(this)) {
    setObjectName(QStringLiteral("logsDrawer"));
    setProperty("sopRole", QStringLiteral("drawer"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute turns
    // that on.
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(kWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 0, 0);  // the panel's left line
    layout->setSpacing(0);

    auto* titleBar = new QWidget(this);
    titleBar->setProperty("sopRole", QStringLiteral("bar"));
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setFixedHeight(64);
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(20, 0, 20, 0);
    _title = new QLabel(titleBar);
    _title->setObjectName(QStringLiteral("logsTitle"));
    QFont titleFont = keystal::AppTheme::font(keystal::TextStyle::titleSmall, 700);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    _title->setFont(titleFont);
    titleLayout->addWidget(_title);
    layout->addWidget(titleBar);

    _body = new QStackedWidget(this);
    _empty = new QLabel(_body);
    _empty->setObjectName(QStringLiteral("logsEmpty"));
    _empty->setProperty("sopRole", QStringLiteral("muted"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));
    _list = new QListView(_body);
    _list->setObjectName(QStringLiteral("logsList"));
    _list->setModel(_model);
    // setItemDelegate does not take ownership, so the list is passed as the parent that deletes
    // the delegate.
    _list->setItemDelegate(new LogEntryDelegate(_model, _list));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lays the rows out again on a resize, since a new width changes the wrapping and with it the
    // row heights.
    _list->setResizeMode(QListView::Adjust);
    _list->setUniformItemSizes(false);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    // CurrentChanged opens a line as soon as it becomes current, by a click or by the arrow keys,
    // with no double click needed.
    _list->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked);
    _list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    _body->addWidget(_empty);
    _body->addWidget(_list);
    layout->addWidget(_body, 1);

    auto* bottomBar = new QWidget(this);
    bottomBar->setProperty("sopRole", QStringLiteral("drawerBottom"));
    bottomBar->setAttribute(Qt::WA_StyledBackground);
    auto* bottomLayout = new QVBoxLayout(bottomBar);
    bottomLayout->setContentsMargins(16, 16, 16, 16);
    auto* clear = new keystal::SopOutlinedButton(QStringLiteral("logs.clear"), keystal::MaterialIcons::deleteOutline,
                                                 18, bottomBar);
    clear->setObjectName(QStringLiteral("clearLogsButton"));
    connect(clear, &QPushButton::clicked, this, &LogsDrawer::_clearLogs);
    bottomLayout->addWidget(clear);
    layout->addWidget(bottomBar);

    // Both calls come last because they use the labels, the list and the stacked body created
    // above. The empty render makes the note the first page shown.
    _retranslate();
    render({});
}

void LogsDrawer::render(const std::vector<LogEntryPtr>& logs) {
    _model->setLogs(logs);
    // The cast gives both branches one type; QLabel and QListView pointers do not convert to each
    // other.
    _body->setCurrentWidget(logs.empty() ? static_cast<QWidget*>(_empty) : _list);
}

QAbstractItemModel* LogsDrawer::model() const {
    return _model;
}

void LogsDrawer::_clearLogs() {
    _serverBloc.add(OnClearLogs{});
}

void LogsDrawer::_retranslate() {
    _title->setText(trKey("logs.title"));
    _empty->setText(trKey("logs.empty"));
}

void LogsDrawer::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

}  // namespace sopora
