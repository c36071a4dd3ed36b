#include "NDPreferencesWindow.h"

#include <QVBoxLayout>

#include "NDTranslate.h"

NDPreferencesWindow::NDPreferencesWindow(QWidget* parent, NDWindowOwner*)
    : QMainWindow(parent), ui(new Form)
{
    SetUpForm();
}

NDPreferencesWindow::~NDPreferencesWindow() = default;

void NDPreferencesWindow::SetUpForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDPreferencesWindow"));
    resize(632, 414);
    // A main window lays out its own frame: the form's layout goes on its central area.
    auto* central = new QWidget(this);
    ui->verticalLayout = new QVBoxLayout(central);
    ui->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    ui->verticalLayout->setSpacing(0);
    ui->verticalLayout->setContentsMargins(0, 0, 0, 0);
    ui->widget = new QWidget(central);
    ui->widget->setObjectName(QStringLiteral("widget"));
    ui->widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui->widget->setMinimumHeight(60);
    ui->verticalLayout->addWidget(ui->widget);
    ui->widget_2 = new QWidget(central);
    ui->widget_2->setObjectName(QStringLiteral("widget_2"));
    ui->widget_2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui->verticalLayout->addWidget(ui->widget_2);
    setCentralWidget(central);
    setWindowTitle(NDTranslate("Form"));
    QMetaObject::connectSlotsByName(this);
}
