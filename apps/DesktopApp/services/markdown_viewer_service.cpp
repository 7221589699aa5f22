/*
 * Stores two service references, so both services must outlive this object.
 */
#include "services/markdown_viewer_service.hpp"

namespace sopora {

MarkdownViewerService::MarkdownViewerService(keystal::LoggerService& logger, keystal::GuidesService& guides)
    : _logger(logger), _guides(guides) {}

}  // namespace sopora
