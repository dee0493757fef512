#include "tools/publish/ProgressBar.h"

#include <algorithm>

namespace patchmere {

namespace {

constexpr int barWidth = 30;
// Short enough that the line never wraps on an 80-column terminal; a wrapped line cannot be
// redrawn with a carriage return.
constexpr std::size_t captionWidth = 38;

} // namespace

ProgressBar::ProgressBar(std::ostream& out) : m_out(out) {}

void ProgressBar::draw(int percent, const std::string& caption) {
    percent = std::clamp(percent, 0, 100);
    const int filled = percent * barWidth / 100;
    std::string shown = caption;
    if (shown.size() > captionWidth)
        shown = shown.substr(0, captionWidth - 3) + "...";
    std::string percentText = std::to_string(percent);
    percentText.insert(0, 3 - percentText.size(), ' ');
    m_out << "\r\033[K[" << std::string(static_cast<std::size_t>(filled), '#')
          << std::string(static_cast<std::size_t>(barWidth - filled), '.') << "] " << percentText << "% "
          << shown << std::flush;
    m_drawn = true;
}

void ProgressBar::finish() {
    if (m_drawn)
        m_out << '\n' << std::flush;
    m_drawn = false;
}

} // namespace patchmere
