#pragma once
// The settings popup under the header's settings button: theme, interface language, start at log-on (standalone
// mode only), security (its own widget, SecuritySection) and the update check. Built afresh each time it opens, so
// the mode, the switch and the theme are read anew every time.

#include "presentation/widgets/header/header_services.hpp"
#include "services/theme_service.hpp"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace sopora {

class BusySpinner;
class ThemePill;
class ToggleSwitch;

class SettingsPopup : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 280;
    static constexpr int kPadding = 16;
    static constexpr int kChipSpacing = 6;
    static constexpr int kChipsPerRow = 3;

    using ThemeChanged = std::function<void(ThemeMode)>;

    SettingsPopup(ThemeMode themeMode, ThemeChanged onThemeChanged, HeaderServices services, QWidget* parent = nullptr);

    ThemeMode selectedThemeMode() const { return _selectedThemeMode; }
    bool isStandalone() const { return _isStandalone; }
    bool guiAutoStart() const { return _guiAutoStart; }
    bool isChecking() const { return _checking; }
    bool hasResultOpen() const { return _resultOpen; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* _buildThemeSection();
    QToolButton* _buildThemeOption(ThemeMode mode, QWidget* parent);
    QWidget* _buildLanguageSection();
    QWidget* _buildGuiAutoStartSection();
    QWidget* _buildUpdateSection();

    void _selectTheme(ThemeMode mode);
    QCoro::Task<void> _setGuiAutoStart(bool on);
    QCoro::Task<void> _checkForUpdates();

    void _retranslate();
    void _renderTheme();
    void _renderLanguage();
    void _renderUpdateTile();
    void _applyStyle();

    ThemeChanged _onThemeChanged;
    HeaderServices _services;
    ThemeMode _selectedThemeMode;
    bool _isStandalone = false;
    bool _guiAutoStart = false;
    bool _checking = false;
    bool _resultOpen = false;

    QLabel* _themeTitle = nullptr;
    ThemePill* _pill = nullptr;
    QToolButton* _lightOption = nullptr;
    QToolButton* _darkOption = nullptr;
    QLabel* _languageTitle = nullptr;
    QHash<QString, QPushButton*> _chips;
    QLabel* _openOnLogin = nullptr;
    ToggleSwitch* _autoStartSwitch = nullptr;
    QPushButton* _updateTile = nullptr;
    QLabel* _updateTitle = nullptr;
    QLabel* _chevron = nullptr;
    BusySpinner* _spinner = nullptr;
};

}  // namespace sopora
