/*
 * Keeps the commands by name and hands each invocation to the runner found for it. The shared
 * table is filled by register_all_commands on first use and is const from then on.
 */
#include "app/commands/command_table.h"

#include "app/app_handle.h"
#include "app/commands/commands.h"

#include <cassert>

namespace lumisong {

namespace binding {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return text;
}

} // namespace binding

// emplace keeps the first entry of a name. With NDEBUG the assert is gone and inserted is unused,
// hence the attribute.
void CommandTable::add(std::string name, RunMode mode, Runner runner) {
    [[maybe_unused]] bool inserted =
        m_commands.emplace(std::move(name), Command{mode, std::move(runner)}).second;
    assert(inserted && "a command name is registered twice");
}

// The pointer leads into the map, so it lasts as long as the table. For an unknown name mode is
// left unset.
const CommandTable::Runner* CommandTable::find(std::string_view name, RunMode* mode) const {
    auto it = m_commands.find(name);
    if (it == m_commands.end())
        return nullptr;
    if (mode)
        *mode = it->second.mode;
    return &it->second.runner;
}

asio::any_io_executor runtime_of(CommandContext& context) {
    return context.app.runtime();
}

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable built;
        register_all_commands(built);
        return built;
    }();
    return table;
}

// The invocation is moved only after its name was found, so on false the caller can still answer
// it.
bool dispatch_command(CommandContext context, Invocation& invocation) {
    const auto* runner = command_table().find(invocation.name);
    if (!runner)
        return false;
    (*runner)(context, std::move(invocation));
    return true;
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

} // namespace lumisong
