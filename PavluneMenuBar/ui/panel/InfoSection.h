#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pavlune {

class ControlPanelSource;
struct EulaAgreement;

namespace ui {
class Card;
}

// The region of the system's locale ("JP" of "ja_JP.UTF-8"), from LC_ALL, else LC_NUMERIC, else
// LANG as the C library reads them; none when the name carries no region.
std::optional<std::string> systemRegionCode();

// The version and its update, the printer service, the licence agreement of the account, the
// usage-data consent, the open-source notices, the log export and the uninstall.
class InfoSection final : public QWidget {
    Q_OBJECT
public:
    struct EulaStatus {
        enum Kind { agreed, signInRequired, loading, notAgreed, failed };
        Kind kind = loading;
        QDateTime date;  // for agreed
        bool operator==(const EulaStatus&) const = default;
    };

    explicit InfoSection(ControlPanelSource& source, QWidget* parent = nullptr);
    void refresh();

    EulaStatus eulaStatus() const { return eulaStatus_; }
    QString eulaStatusText() const;
    // What an answer of the service means: agreed with its date, or not agreed.
    static EulaStatus statusOf(const EulaAgreement& agreement);

    QLabel* serviceLabel() const { return service_; }
    QCheckBox* consentBox() const { return consent_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startEulaLoad();
    void setEulaStatus(EulaStatus status);
    static QCoro::Task<> loadEulaStatus(QPointer<InfoSection> self, std::uint64_t generation);

    QPointer<ControlPanelSource> source_;
    ui::Card* printerCard_;
    QWidget* requiredRow_;
    QWidget* availableRow_;
    QLabel* availableText_;
    QLabel* service_;
    QLabel* eulaText_;
    QWidget* legalLink_;
    QCheckBox* consent_;
    EulaStatus eulaStatus_;
    std::uint64_t eulaGeneration_ = 0;
    bool eulaRunning_ = false;
    std::optional<std::string> eulaAccount_;
};

}  // namespace pavlune
