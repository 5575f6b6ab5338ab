// The savings views. Fixture keys (all optional):
//   now            ISO 8601 with an offset          default "2026-03-15T12:00:00+09:00"
//   market         region code                      default "JP"
//   unitPrice      decimal text                     default the market's default price
//   signedIn       bool                             default true
//   savingsLoading bool                             default false
//   savingsError   text or null                     default null
//   documents      [[id, created seconds, pages]…]  default four months of documents

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <QDateTime>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QWidget>

#include "panel/SavingsSource.h"
#include "ui/savings/MonthlySavingsChart.h"
#include "ui/savings/SavingsSection.h"
#include "ui/shot/SavingsFixture.h"
#include "ui/shot/ShotView.h"

namespace pavlune::shot {

std::shared_ptr<SavingsState> savingsState(const Json& root) {
    std::string now = "2026-03-15T12:00:00+09:00";
    std::string market = "JP";
    if (auto v = json::optionalString(root, "now")) now = *v;
    if (auto v = json::optionalString(root, "market")) market = *v;
    std::vector<std::array<std::int64_t, 3>> documents = {
        {1, 1764558000, 12}, {2, 1767236400, 40}, {3, 1769914800, 25}, {4, 1772333200, 31}};
    if (root.contains("documents")) {
        documents.clear();
        const Json& list = root["documents"];
        if (!list.is_array()) throw std::runtime_error("documents: not a list");
        for (const Json& row : list) {
            if (!row.is_array() || row.size() != 3) throw std::runtime_error("documents: each is [id, created, pages]");
            documents.push_back({json::toInteger<std::int64_t>(row[0], "id"), json::toInteger<std::int64_t>(row[1], "created"),
                                 json::toInteger<std::int64_t>(row[2], "pages")});
        }
    }

    auto state = std::make_shared<SavingsState>(MarketProfile::resolve(market));
    state->setNow(QDateTime::fromString(QString::fromStdString(now), Qt::ISODate));
    if (auto text = json::optionalString(root, "unitPrice")) {
        const std::optional<Decimal> price = Decimal::parse(*text);
        if (!price) throw std::runtime_error("unitPrice: not a decimal");
        state->setUnitPrice(*price);
    }
    SavingsSnapshot snapshot;
    for (const auto& [id, created, pages] : documents) {
        snapshot.pageCounts[id] = pages;
        snapshot.createdTimes[id] = created;
    }
    state->setSnapshot(snapshot);
    state->setSignedIn(json::optionalBool(root, "signedIn").value_or(true));
    state->setSavingsLoading(json::optionalBool(root, "savingsLoading").value_or(false));
    std::optional<std::string> error;
    if (root.contains("savingsError") && !root["savingsError"].is_null()) error = json::requireString(root, "savingsError");
    state->setSavingsError(error);
    return state;
}

namespace {

const ShotRegistrar savingsViews({
    {"savings-section", QSize(620, 0), [](ShotContext& context) -> QWidget* {
         auto state = savingsState(context.fixture);
         context.keep.push_back(state);
         auto* frame = new QWidget;
         auto* section = new SavingsSection(*state, [](QWidget*) {}, frame);
         auto* layout = new QVBoxLayout(frame);
         layout->setContentsMargins(20, 20, 20, 20);
         layout->addWidget(section);
         return frame;
     }},
    {"savings-chart", QSize(560, 0), [](ShotContext& context) -> QWidget* {
         auto state = savingsState(context.fixture);
         context.keep.push_back(state);
         auto* chart = new MonthlySavingsChart;
         chart->setMonths(state->savings().chartMonths(state->now(), QTimeZone::systemTimeZone()), state->market());
         return chart;
     }},
});

}  // namespace
}  // namespace pavlune::shot
