#pragma once

// A private D-Bus session bus for one test (its own dbus-daemon, which
// starts no services on demand: a call to a name nobody owns fails at once
// instead of launching the desktop's own daemon), and a
// Secret Service (gnome-keyring-daemon) with an unlocked login keyring on
// such a bus, in private home and data folders.

#include "support/process.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace lumisong::testing {

class PrivateSessionBus {
public:
    // Throws std::runtime_error when dbus-daemon cannot be started.
    PrivateSessionBus();
    // Ends the daemon (if it still runs).
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return m_address; }
    // DBUS_SESSION_BUS_ADDRESS for programs run against this bus.
    EnvironmentChanges environment() const { return {{"DBUS_SESSION_BUS_ADDRESS", m_address}}; }
    // Ends the daemon now, as a crashed bus would.
    void kill();

private:
    TempDir m_config{"lumisong-bus"};
    std::string m_address;
    pid_t m_pid = -1;
};

class PrivateKeyring {
public:
    // Starts the bus and the keyring daemon and waits until its default
    // collection can be used. Throws std::runtime_error when it cannot.
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    const PrivateSessionBus& bus() const { return m_bus; }
    EnvironmentChanges environment() const;
    // Points this process's session bus at the keyring's bus. Call before
    // anything in the process has used the session bus.
    void export_to_this_process() const;

private:
    TempDir m_home{"lumisong-keyring"};
    PrivateSessionBus m_bus;
    pid_t m_daemon = -1;
};

// The one keyring of this test process (libsecret keeps its first bus
// connection), started on first use with the process's session bus pointed
// at it, and kept until the process ends. Null, with the reason in
// `failure`, when it cannot be started.
PrivateKeyring* process_keyring(std::string& failure);

} // namespace lumisong::testing
