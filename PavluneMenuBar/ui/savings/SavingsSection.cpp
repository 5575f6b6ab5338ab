/*
 * Shows either a sign-in card or a column of totals, price method, savings card and month cards,
 * depending on the state of a SavingsSource. The constructor builds both sides once; refresh then
 * switches their visibility and rewrites the section's own labels. The price editor, savings card
 * and month cards are handed the source themselves, so refresh does not touch them. Connections
 * and the first refresh come last, because refresh dereferences the widgets without checking them.
 */
#include "ui/savings/SavingsSection.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/savings/MonthlySavingsCards.h"
#include "ui/savings/SavingsCard.h"
#include "ui/savings/SavingsLabels.h"
#include "ui/savings/UnitPriceEditor.h"
#include "ui/toolkit/BusySpinner.h"
#include "ui/toolkit/Card.h"
#include "ui/toolkit/SectionTitle.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

using namespace savings_labels;

SavingsSection::SavingsSection(SavingsSource& source, SignInStarter starter, QWidget* parent)
    : QWidget(parent), source_(&source) {
    QVBoxLayout* layout = column(this, 16);
    layout->addWidget(new ui::SectionTitle(lt("紙節約の実績"), this));

    auto* signInCard = new ui::Card(lt("サインインが必要"), ui::ColorRole::orange, this);
    signInCard->addWidget(ui::makeLabel(lt("紙印刷を置き換えた枚数と、節約できた印刷コストの試算はサインイン後に表示されます。"),
                                        ui::TextStyle::body, signInCard));
    // The starter moves on to the button here, so nothing later in the constructor may use it.
    signInCard->addWidget(new SignInButton(std::move(starter), signInCard));
    signedOut_ = signInCard;
    layout->addWidget(signedOut_);

    signedIn_ = new QWidget(this);
    QVBoxLayout* cards = column(signedIn_, 16);
    auto* totals = new ui::Card(lt("これまでの紙節約"), ui::ColorRole::accent, signedIn_);
    totals->addWidget(secondary(lt("パヴルンへ送ったページ数の累計です。"), totals));
    pages_ = figure(totals);
    totals->addWidget(pages_);
    priceLine_ = ui::makeLabel({}, ui::TextStyle::body, totals);
    totals->addWidget(priceLine_);
    spinner_ = new ui::BusySpinner(16, totals);
    totals->addWidget(spinner_);
    error_ = ui::makeLabel({}, ui::TextStyle::caption, totals);
    ui::setTextColor(error_, ui::ColorRole::red);
    totals->addWidget(error_);
    cards->addWidget(totals);

    auto* method = new ui::Card(lt("節約額の算出方法"), ui::ColorRole::accent, signedIn_);
    defaultPrice_ = ui::makeLabel({}, ui::TextStyle::body, method);
    method->addWidget(defaultPrice_);
    method->addWidget(ui::makeLabel(lt("実際の単価はプリンターや契約、印刷内容によって異なります。"), ui::TextStyle::body, method));
    editor_ = new UnitPriceEditor(source, method);
    method->addWidget(editor_);
    cards->addWidget(method);

    savingsCard_ = new SavingsCard(source, true, signedIn_);
    cards->addWidget(savingsCard_);
    monthCards_ = new MonthlySavingsCards(source, signedIn_);
    cards->addWidget(monthCards_);
    layout->addWidget(signedIn_);
    layout->addStretch();

    // Any of these changes reruns the whole refresh. The braced list compiles only while the
    // signals share one member-pointer type.
    for (auto signal : {&SavingsSource::signedInChanged, &SavingsSource::savingsChanged, &SavingsSource::unitPriceChanged,
                        &SavingsSource::savingsLoadingChanged, &SavingsSource::savingsErrorChanged}) {
        connect(&source, signal, this, &SavingsSection::refresh);
    }
    refresh();
}

void SavingsSection::refresh() {
    // The QPointer turns null when the source is destroyed; a late call then leaves the last texts
    // in place.
    if (!source_) return;
    const bool signedIn = source_->isSignedIn();
    // Exactly one side is switched on. The labels below are filled in either state, so they are
    // current once the signed-in side appears.
    signedOut_->setVisible(!signedIn);
    signedIn_->setVisible(signedIn);
    const SavingsCalculator savings = source_->savings();
    const MarketProfile& market = source_->market();
    pages_->setText(lt("%@ ページ", savings.totalPages(), {pageCountText(savings.totalPages())}));
    priceLine_->setText(lt("1ページ%@として、約%@分の印刷コストに相当します。",
                           {market.formatCurrency(source_->unitPrice()), market.formatCurrency(savings.totalCost())}));
    spinner_->setVisible(source_->savingsLoading());
    const std::optional<std::string> error = source_->savingsError();
    // Without an error the label is hidden and also emptied, so an old message does not stay in
    // it.
    error_->setVisible(error.has_value());
    error_->setText(qs(error.value_or("")));
    defaultPrice_->setText(lt("カラー印刷には、コピー用紙だけでなく、インク・トナー、プリンター本体や保守、電気代なども含まれます。一般的なオフィス向けカラー印刷の目安として、1ページ%@をデフォルトにしています。",
                              {market.formatCurrency(market.defaultPrintCostPerPage)}));
}

}  // namespace pavlune
