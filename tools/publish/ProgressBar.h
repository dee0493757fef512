#pragma once

#include <ostream>
#include <string>

namespace patchmere {

/// A one-line progress bar redrawn in place; only meant for a terminal.
class ProgressBar {
public:
    explicit ProgressBar(std::ostream& out);

    /// Redraws the line: a bar for percent (clamped to 0-100) followed by caption, cut to fit.
    void draw(int percent, const std::string& caption);
    /// Ends the drawn line, if any, so that later output starts on a fresh one.
    void finish();

private:
    std::ostream& m_out;
    bool m_drawn = false;
};

} // namespace patchmere
