#include "NDConfigurationWindow.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>

#include "NDRequestResponse.h"

namespace
{
constexpr int kSectionCount = 6;
constexpr int kDevicesSection = 2;
constexpr int kAboutSection = 5;
}  // namespace

NDConfigurationWindow::NDConfigurationWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller),
      sectionsList(new QListWidget(this)),
      sectionPages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("NDConfigurationWindow"));
    sectionsList->setObjectName(QStringLiteral("SectionsList"));
    sectionPages->setObjectName(QStringLiteral("SectionPages"));
    for (int i = 0; i < kSectionCount; ++i)
    {
        sectionsList->addItem(QString());
        sectionPages->addWidget(new QWidget(sectionPages));
    }
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(sectionsList);
    layout->addWidget(sectionPages);
}

NDConfigurationWindow::~NDConfigurationWindow() = default;

void NDConfigurationWindow::ShowDevicesSection()
{
    ShowSection(kDevicesSection);
}

void NDConfigurationWindow::ShowAboutSection()
{
    ShowSection(kAboutSection);
}

int NDConfigurationWindow::GetSectionRow() const
{
    return sectionsList->currentRow();
}

int NDConfigurationWindow::GetSectionPage() const
{
    return sectionPages->currentIndex();
}

void NDConfigurationWindow::ShowSection(int section)
{
    sectionPages->setCurrentIndex(section);
    sectionsList->setCurrentRow(section);
}

void NDConfigurationWindow::OnResponse(NDRequestResponse* response)
{
    delete response;
}

// The device lists come with the devices section.
void NDConfigurationWindow::OnRefreshDevices() {}
