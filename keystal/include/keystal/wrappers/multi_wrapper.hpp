#pragma once
// Nests wrapper views around a child: the first wrapper of the list ends up outermost.

#include <QWidget>

#include <functional>
#include <vector>

namespace keystal {

class MultiWrapper {
public:
    // Takes a view and returns a view around it (which owns it).
    using Wrapper = std::function<QWidget*(QWidget* child)>;

    MultiWrapper(std::vector<Wrapper> wrappers, QWidget* child);

    // Applies the last wrapper to the child first, then each earlier one to that result; no wrappers give the child.
    QWidget* build() const;

private:
    std::vector<Wrapper> _wrappers;
    QWidget* _child;
};

}  // namespace keystal
