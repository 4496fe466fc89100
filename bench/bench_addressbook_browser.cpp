// bench_addressbook_browser.cpp: a Space in the address book's contact list with 12 contacts
// and with 10,000; the time per key should not grow with the number of contacts.
#include <benchmark/benchmark.h>

#include <string>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "contacts/contact_file.h"
#include "screens/screens.h"

namespace {

constexpr int kSpacesPerCall = 100;

void FillContacts(int count) {
    addressbook::Contacts.assign(static_cast<std::size_t>(count), addressbook::BlankRecord());
    for (int i = 0; i < count; ++i) {
        addressbook::ContactRecord& r = addressbook::Contacts[static_cast<std::size_t>(i)];
        const std::string n = std::to_string(100000 + i).substr(1);
        r.FirstName = "First" + n;
        r.LastName = "Worthington" + n;
        r.Employer = "International Widgets " + n;
    }
    addressbook::ContactCount = count;
}

// One focus call of the list as the main screen makes it, handed kSpacesPerCall Spaces and
// a Tab; each Space moves the selection and repaints the box with its page of rows.
void BM_BrowserSpace(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    FillContacts(count);
    display::headless::Reset();
    display::EnterGraphicsMode();
    int selected = count / 2;
    for (auto _ : state) {
        for (int i = 0; i < kSpacesPerCall; ++i)
            display::headless::QueueKey(" ");
        display::headless::QueueKey("\t");
        addressbook::ContactBrowser(48, 151, 245, 318, 133, 7, 1, 9, 15, selected, 1);
        benchmark::DoNotOptimize(selected);
    }
    state.SetItemsProcessed(state.iterations() * kSpacesPerCall); // items: keys
}
BENCHMARK(BM_BrowserSpace)->Arg(12)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
