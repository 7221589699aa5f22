#pragma once
// Stands in for one part of a screen whose building failed, so that the rest of the window keeps working: a
// warning sign, "Something went wrong", the error report to copy and the support address. It carries its own
// text styles, since it can appear where no themed style is in force.

#include <QWidget>

#include <exception>
#include <functional>

namespace sopora {

class ErrorWidgetScreen : public QWidget {
    Q_OBJECT

public:
    explicit ErrorWidgetScreen(const std::exception_ptr& error, QWidget* parent = nullptr);
};

// `build()`, or, when it throws, an ErrorWidgetScreen for what it threw (the error also goes to ErrorHandler).
QWidget* buildGuarded(const std::function<QWidget*()>& build, QWidget* parent);

}  // namespace sopora
