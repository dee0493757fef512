/*
 * Turns the state of the chooser's controls into a new chooser result, or into a refusal with its
 * message box. A chosen option wins over a selected row; the row counts only when no option is
 * set. Local and Specify run on to the end, where the default entry lends its name and update URL,
 * while a row returns directly with its own entry's fields.
 */
#include "servers/ChooserOk.h"

#include <cstdint>
#include <utility>

namespace patchmere {

namespace {

constexpr const char* localHost = "127.0.0.1";
constexpr std::int16_t localPort = 6015;

ChooserOk refuse(ChooserResult result, OkRefusal reason, std::string text) {
    return {std::move(result),
            ChooserOk::Refused{
                reason, MessageBox{std::move(text), "Wooops!", MessageButtons::Ok, MessageIcon::Critical}}};
}

} // namespace

ChooserOk decideOk(const ChooserControls& controls, const ServerTable& servers,
                   const ChooserResult& current) {
    // Works on a copy, so that current is still unchanged when a bad port has to hand it back.
    ChooserResult chosen = current;
    chosen.flgLocal = false;
    chosen.flgSpecify = false;
    switch (controls.option) {
    case ChooserControls::Option::Local:
        chosen.RemoteHost = localHost;
        chosen.RemotePort = localPort;
        chosen.flgLocal = true;
        break;
    case ChooserControls::Option::Specify: {
        const auto port = convertPort(controls.typedPort);
        // Everything is worked out before anything is published, so a refused port leaves the
        // result exactly as it was.
        if (!port)
            return refuse(current, OkRefusal::TypedPortInvalid,
                          "The port \"" + controls.typedPort + "\" is not a valid port number.");
        chosen.RemoteHost = controls.typedHost;
        chosen.RemotePort = *port;
        chosen.flgSpecify = true;
        break;
    }
    case ChooserControls::Option::None: {
        // This refusal hands back chosen, not current, so both flags come out false while host,
        // port and name stay as they were.
        if (!controls.selectedRow)
            return refuse(std::move(chosen), OkRefusal::NothingChosen, "Please select a server.");
        // Rows count from 0 and entries from 1: row 0 reads entry 1.
        const ServerEntry& entry = servers.entry(*controls.selectedRow + 1);
        const auto port = convertPort(entry.Port);
        if (!port)
            return refuse(current, OkRefusal::ServerPortInvalid,
                          "The port \"" + entry.Port + "\" of server " + entry.Name +
                              " is not a valid port number.");
        chosen.RemoteHost = entry.IP;
        chosen.RemotePort = *port;
        chosen.RemoteName = entry.Name;
        chosen.UpdateURL = entry.UpdateURL;
        chosen.Version = entry.Version;
        return {std::move(chosen), std::nullopt};
    }
    }
    // Without a default entry there is no server whose name and update URL could be lent.
    const std::int16_t defaultIndex = servers.DefaultIndex();
    // An empty ServerEntry takes the lender's place when the index is 0, because entry(0) would
    // throw.
    const ServerEntry lender = defaultIndex > 0 ? servers.entry(defaultIndex) : ServerEntry{};
    chosen.RemoteName = lender.Name;
    chosen.UpdateURL = lender.UpdateURL;
    return {std::move(chosen), std::nullopt};
}

} // namespace patchmere
