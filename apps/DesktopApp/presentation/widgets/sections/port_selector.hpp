#pragma once
// The port row: a digits-only field that, while focused, drops a list of suggested ports under itself. A picked
// suggestion, or a typed port confirmed by leaving the field, goes to both state holders; anything out of range
// puts the current port back.

#include "presentation/bloc_types.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QTimer;

namespace sopora {

class PortSelector : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxSuggestions = 4;
    // Long enough for a click on a suggestion, which takes the focus first, to reach the list.
    static constexpr int kCommitDelayMs = 150;
    static const std::vector<int>& commonPorts();

    PortSelector(int port, bool enabled, ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc,
                 QWidget* parent = nullptr);
    ~PortSelector() override;

    // New input from the page; the text follows a changed port even while the user is typing.
    void setInput(int port, bool enabled);

    int port() const { return _port; }
    QLineEdit* field() const { return _controller; }
    const std::vector<int>& suggestions() const { return _suggestions; }
    QWidget* overlay() const { return _overlay; }
    // A focus loss is waiting out the commit delay.
    bool isCommitPending() const;

    // The suggestions for typed text.
    static std::vector<int> suggestionsFor(const QString& text);

    void _filterPorts(const QString& text);
    void _selectPort(int port);
    void _validateAndSubmit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _onFocusChange(bool hasFocus);
    void _showOverlay();
    QWidget* _createOverlay();
    void _placeOverlay();
    void _removeOverlay();
    void _changePort(int port);
    void _retranslate();
    void _elideLabel();

    int _port;
    ServerBlocBase& _serverBloc;
    SettingsBlocBase& _settingsBloc;
    QLabel* _label;
    QString _labelText;
    QLineEdit* _controller;
    QTimer* _commitTimer;
    QPointer<QWidget> _overlay;
    std::vector<int> _suggestions;
};

}  // namespace sopora
