/*
 * A widget of fixed size that mouse events pass through.
 */
#include "keystal/widgets/sop_separator.hpp"

namespace keystal {

SOPSeparator::SOPSeparator(int width, int height, QWidget* parent) : QWidget(parent) {
    setFixedSize(width, height);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace keystal
