#include "servers/frmServerIP.h"

namespace patchmere {

frmServerIP::frmServerIP(std::filesystem::path programFolder, WindowInterface& boxes, QWidget* owner)
    : QDialog(owner), m_programFolder(std::move(programFolder)), m_boxes(boxes) {}

void frmServerIP::Load() {}

} // namespace patchmere
