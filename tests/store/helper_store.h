#pragma once
// Shared pieces of the table store tests: a collecting error handler, a scratch folder and
// the invoice table's structure.
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "store/table.h"

namespace storetest {

// Collects every error record raised while it lives (answering Default) and every settled
// failure of the store; `settled` counts the latter.
struct ErrorLog {
    std::vector<veldra::ErrorRecord> records;
    int settled = 0;
    veldra::ErrorHandler previous;
    veldra::store::FailureObserver previousObserver;
    ErrorLog() {
        previous = veldra::setErrorHandler([this](veldra::ErrorRecord &r) {
            records.push_back(r);
            return veldra::ErrorAnswer{};
        });
        previousObserver = veldra::store::setFailureObserver([this](const veldra::ErrorRecord &r) {
            records.push_back(r);
            ++settled;
        });
    }
    ~ErrorLog() {
        veldra::setErrorHandler(previous);
        veldra::store::setFailureObserver(previousObserver);
    }
    std::string last() const {
        return records.empty() ? std::string() : records.back().description;
    }
};

inline veldra::store::Structure invoiceFields() {
    return {{"PIB", 'C', 13, 0},      {"BE", 'C', 8, 0},      {"INV_NUMBER", 'C', 30, 0},
            {"DATUM", 'D', 8, 0},     {"VREME", 'C', 8, 0},   {"TRANS_TYPE", 'C', 10, 0},
            {"INV_TYPE", 'C', 10, 0}, {"UKUPNO", 'N', 14, 2}, {"IZNOS_V", 'N', 14, 2},
            {"OSN_V", 'N', 14, 2},    {"PDV_V", 'N', 14, 2},  {"IZNOS_N", 'N', 14, 2},
            {"OSN_N", 'N', 14, 2},    {"PDV_N", 'N', 14, 2},  {"IZNOS_O", 'N', 14, 2}};
}

// Appends, waiting out another process's append lock for up to about two seconds.
inline bool appendRetrying(veldra::store::Table &t) {
    for (int i = 0; i < 2000; ++i) {
        if (t.append())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline void invoiceTags(veldra::store::Table &t) {
    t.createTag("FISKALNI", "PIB+BE+INV_NUMBER");
    t.createTag("FISKALN2", "PIB+BE+DTOS(DATUM)");
    t.createTag("FISKALN3", "PIB+DTOS(DATUM)+BE");
}

}   // namespace storetest
