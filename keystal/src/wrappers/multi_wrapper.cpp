/*
 * Nests a widget in a list of wrapper functions.
 */
#include "keystal/wrappers/multi_wrapper.hpp"

namespace keystal {

MultiWrapper::MultiWrapper(std::vector<Wrapper> wrappers, QWidget* child)
    : _wrappers(std::move(wrappers)), _child(child) {}

QWidget* MultiWrapper::build() const {
    QWidget* view = _child;
    // Applied from last to first, so the first wrapper ends up outermost: wrappers A, B around c
    // give A(B(c)).
    for (auto it = _wrappers.rbegin(); it != _wrappers.rend(); ++it) {
        view = (*it)(view);
    }
    return view;
}

}  // namespace keystal
