#include "panel/UnitPriceEditorModel.h"

#include "Localization.h"
#include "panel/SavingsSource.h"

namespace pavlune {

UnitPriceEditorModel::UnitPriceEditorModel(SavingsSource& source, QObject* parent)
    : QObject(parent), source_(&source) {
    connect(&source, &SavingsSource::unitPriceChanged, this, &UnitPriceEditorModel::priceChanged);
    showPrice();
}

void UnitPriceEditorModel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    emit textChanged(text_);
}

void UnitPriceEditorModel::commit() {
    if (!source_) return;
    if (const std::optional<Decimal> price = source_->market().parsePrintCost(text_.toStdString())) setPrice(*price);
    showPrice();
}

void UnitPriceEditorModel::stepUp() {
    if (!source_) return;
    const MarketProfile& market = source_->market();
    setPrice(market.clampPrintCost(source_->unitPrice() + market.printCostStep));
}

void UnitPriceEditorModel::stepDown() {
    if (!source_) return;
    const MarketProfile& market = source_->market();
    setPrice(market.clampPrintCost(source_->unitPrice() + -market.printCostStep));
}

QString UnitPriceEditorModel::unitText() const {
    if (!source_) return {};
    const QString unit = QString::fromStdString(source_->market().currencyPrefix).trimmed();
    return QString::fromStdString(L("%@／ページ", {unit.toStdString()}));
}

void UnitPriceEditorModel::reset() { showPrice(); }

void UnitPriceEditorModel::setPrice(const Decimal& price) { source_->setUnitPrice(price); }

void UnitPriceEditorModel::priceChanged() {
    if (source_ && source_->unitPrice() != shownPrice_) showPrice();
}

void UnitPriceEditorModel::showPrice() {
    if (!source_) return;
    shownPrice_ = source_->unitPrice();
    setText(QString::fromStdString(source_->market().formatNumber(shownPrice_, false)));
}

}  // namespace pavlune
