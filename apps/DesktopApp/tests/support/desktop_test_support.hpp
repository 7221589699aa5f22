#pragma once
// Resets the process-wide state of the desktop app (service registry, Bootstrap, ErrorHandler's logger) when a
// test ends, so that each test starts from an empty registry. While it runs, programs are only recorded: the
// services it builds (power commands, auto-start) must never start a real one.

#include "fake_process_runner.hpp"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace sopora::testing {

class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override;

    FakeProcessRunner programs;
    platform::ScopedProcessRunner programsInstalled{programs};
};

void resetDesktopState();

// A port for a server the test must tell its port before it starts (a preference, a port typed into the window):
// leased to this test program, see sopora/testing/ports.hpp. A server the test starts itself listens on port 0
// instead. Throws (the test fails) when none can be had.
int freeTcpPort();

#ifndef Q_OS_WIN
class ProgramFence;

// The processes whose executable lies under `folder`, or is the file `executable` there: found by /proc/<pid>/exe,
// since a program started through a link has the link's name in /proc/<pid>/comm.
QList<qint64> processesUnder(const QString& folder, const QString& executable = QString());

// The calls `fence`'s stubs recorded, one "name|argument..." line each.
QStringList recordedCalls(const ProgramFence& fence);

// The host's IPv4 addresses as (kernel interface name, dotted address) pairs, loopback and link-local ones
// included, from getifaddrs(): a source independent of the Qt enumeration the app uses.
QList<QPair<QString, QString>> hostIpv4Addresses();

// The interfaces the kernel's routing table (/proc/net/route) has an up default route through.
QStringList defaultRouteInterfaces();
#endif

}  // namespace sopora::testing
