// The About window and how it opens, closes and stays.
#include "ui/about_dialog.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui_test_support.h"

#include "version.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <memory>

using plotwise::test::FakeDialogs;
using plotwise::test::FakeOpener;
using plotwise::test::Find;
using plotwise::ui::AboutDialog;
using plotwise::ui::MainWindow;

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsTheProgramsNameVersionDateAndPurpose();
    void opensWithoutBlockingTheMainWindow();
    void closeHidesItAndItCanBeShownAgain();
    void escapeClosesItAndEnterClosesOnlyFromTheButton();
    void f1OpensHelpFromTheAboutWindowAndEscapeClosesHelp();

private:
    AboutDialog* About() const { return form_->aboutDialog(); }
    void ShowAbout();

    std::unique_ptr<QTemporaryDir> start_;
    QString old_folder_;
    FakeDialogs dialogs_;
    FakeOpener opener_;
    std::unique_ptr<MainWindow> form_;
};

void AboutTest::init()
{
    start_ = std::make_unique<QTemporaryDir>();
    old_folder_ = QDir::currentPath();
    QDir::setCurrent(start_->path());
    form_ = std::make_unique<MainWindow>(plotwise::test::AllIn(start_->path()), dialogs_, opener_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void AboutTest::cleanup()
{
    form_.reset();
    QDir::setCurrent(old_folder_);
    start_.reset();
}

void AboutTest::ShowAbout()
{
    Find<QAction>(form_.get(), "Program1")->trigger();
    QVERIFY(QTest::qWaitForWindowActive(About()));
}

void AboutTest::showsTheProgramsNameVersionDateAndPurpose()
{
    QCOMPARE(About()->windowTitle(), "About Plotwise");
    QCOMPARE(About()->size(), QSize(261, 272));
    QCOMPARE(About()->minimumSize(), About()->maximumSize());
    QCOMPARE(Find<QLabel>(About(), "progname")->text(), "Plotwise");
    QCOMPARE(Find<QLabel>(About(), "Version")->text(), QString("Version ") + plotwise::kVersion);
    QCOMPARE(Find<QLabel>(About(), "Date")->text(), QString("\u00a9 %1").arg(QDate::currentDate().year()));
    const QString purpose = Find<QLabel>(About(), "Label1")->text();
    for (const char* said : {"GPX", "profile and summary", "no key", "Google and Bing"})
        QVERIFY2(purpose.contains(said), said);
    QVERIFY(!Find<QLabel>(About(), "Label3")->text().isEmpty());
    QCOMPARE(Find<QLabel>(About(), "Image1")->pixmap().size(), QSize(64, 64));
    QCOMPARE(Find<QPushButton>(About(), "Button1")->text(), "&Close");
    const QStringList faults = plotwise::test::LayoutFaults(About());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

void AboutTest::opensWithoutBlockingTheMainWindow()
{
    QVERIFY(!About()->isVisible()); // created hidden

    ShowAbout();

    QVERIFY(About()->isVisible());
    QVERIFY(!About()->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // Kept above the main window by the window manager, as a dialog of it.
    QCOMPARE(About()->parentWidget(), form_.get());
    QCOMPARE(About()->windowType(), Qt::Dialog);
    Find<QAction>(form_.get(), "GoogleMapKey")->trigger(); // the main window still takes commands
    QVERIFY(Find<QWidget>(form_.get(), "GooglePanel")->isVisible());
}

void AboutTest::closeHidesItAndItCanBeShownAgain()
{
    const QPointer<AboutDialog> about = About();
    ShowAbout();

    QTest::mouseClick(Find<QPushButton>(About(), "Button1"), Qt::LeftButton);
    QVERIFY(!about.isNull());
    QVERIFY(!about->isVisible());

    ShowAbout();
    QVERIFY(about->isVisible());
    QVERIFY(about->close()); // the title bar's close button
    QVERIFY(!about.isNull());
    QVERIFY(!about->isVisible());
    QVERIFY(form_->isVisible());
}

void AboutTest::escapeClosesItAndEnterClosesOnlyFromTheButton()
{
    ShowAbout();
    auto* close_button = Find<QPushButton>(About(), "Button1");
    QVERIFY(!close_button->isDefault());

    QTest::keyClick(About(), Qt::Key_Escape);
    QVERIFY(!About()->isVisible());
    QVERIFY(form_->isVisible());

    ShowAbout();

    close_button->setFocus();
    QTest::keyClick(close_button, Qt::Key_Return);
    QVERIFY(!About()->isVisible());
}

void AboutTest::f1OpensHelpFromTheAboutWindowAndEscapeClosesHelp()
{
    ShowAbout();

    QTest::keyClick(About(), Qt::Key_F1);

    QVERIFY(form_->helpWindow()->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(form_->helpWindow()));
    QTest::keyClick(form_->helpWindow()->browser(), Qt::Key_Escape);
    QVERIFY(!form_->helpWindow()->isVisible());
    QVERIFY(About()->isVisible());
}

QTEST_MAIN(AboutTest)
#include "about_test.moc"
