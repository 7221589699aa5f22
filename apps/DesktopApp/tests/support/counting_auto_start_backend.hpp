#pragma once
// A start-at-log-on backend that only counts: the first successful server start turns start at log-on on,
// and tests read how many entries it "added".

#include "inert_collaborators.hpp"

namespace sopora::testing {

class CountingAutoStartBackend : public InertAutoStartBackend {
public:
    QCoro::Task<bool> guiEntryExists() override { co_return entries > 0; }
    QCoro::Task<bool> addGuiEntry(const QString&) override {
        ++entries;
        co_return true;
    }

    int entries = 0;
};

}  // namespace sopora::testing
