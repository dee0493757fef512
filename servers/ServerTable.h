#pragma once

#include "servers/ChooserResult.h"
#include "servers/ServerEntry.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace patchmere {

/// The 100-entry server table read from connect.ini, with its default entry.
class ServerTable {
public:
    static constexpr int Capacity = 100;

    /// Reads iniPath into a fresh table and returns one warning text per unknown line, in file order
    /// ("Unknown line in connect.txt..." CR LF and the line); DefaultIndex changes only at a DEFAULT
    /// line. Throws ServerListError naming the file, with the warnings of the lines before, when it
    /// is missing or unreadable, when a line writes to an entry before the first "NAME=", or on a
    /// 101st "NAME="; what was stored before the failing line stays.
    std::vector<std::string> Load_Ini(const std::filesystem::path& iniPath);
    /// True when some entry (free ones included) has the name, blanks trimmed, case ignored.
    bool Server_Exists(const std::string& strName) const;
    /// Copies the first matching entry's IP, converted Port and Version into result. Throws
    /// RuntimeError, after RemoteHost is set, when its port text does not convert.
    void Server_Set(const std::string& strName, ChooserResult& result) const;

    /// Entry number 1..100; throws std::out_of_range for any other number.
    const ServerEntry& entry(int number) const;
    /// Number of the entry marked by the last DEFAULT line; 0 for none.
    std::int16_t DefaultIndex() const { return m_defaultIndex; }

private:
    std::array<ServerEntry, Capacity> m_servers{};
    std::int16_t m_defaultIndex = 0;
};

/// A whole decimal number from -32768 to 32767, optionally signed ("-" or "+"), with blanks (spaces)
/// around it; nothing else converts (empty result).
std::optional<std::int16_t> convertPort(std::string_view text);

} // namespace patchmere
