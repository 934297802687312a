#pragma once

#include "state/run_state.h"

#include <QMainWindow>

#include <array>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace plotwise::ui {

class HelpWindow;
class RadioGroup;
class TProgDetails;
class UserDialogs;

/// The main window: the map choices, Load and "Create a new Map", the status
/// line, the key panels and the menu. It holds the run state; the pages are
/// written by the core, fed with the choices read from the controls.
class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainForm(UserDialogs& dialogs, QWidget* parent = nullptr);

    const RunState& State() const { return state_; }
    TProgDetails* ProgDetails() const { return ProgDetails_; }
    HelpWindow* Help() const { return help_; }

    // Commands, as the controls and the menu run them.
    void LoadGPXfileClick();
    void SaveFileClick();
    void LoadGoogleKey();
    void LoadBingKey();
    void OpacityClick();
    void mExitClick();
    void GoogleMapKeyClick();
    void Bing1Click();
    void GButtonClick();
    void BbuttonClick();
    void HelpClick();
    void Program1Click();

private:
    void BuildControls();
    void BuildMenu();
    void FormCreate();
    MapChoices ReadChoices() const;
    void WriteMap(std::string (*writer)(RunState&, const MapChoices&, const std::string&));
    /// Runs a command; a failure ends it and is shown in one error box.
    void Run(void (TMainForm::*command)());

    UserDialogs& dialogs_;
    RunState state_;

    QLabel* Label2_ = nullptr;
    QLabel* xFilename_ = nullptr;
    QLabel* Done_ = nullptr;
    QRadioButton* Gsel0_ = nullptr;
    QRadioButton* Gsel1_ = nullptr;
    QRadioButton* Bsel0_ = nullptr;
    QRadioButton* Bsel1_ = nullptr;
    std::array<QRadioButton*, 8> RB_{};
    RadioGroup* DoTrack_ = nullptr;
    RadioGroup* Opacity_ = nullptr;
    RadioGroup* BG_ = nullptr;
    QPushButton* SaveFile_ = nullptr;
    QFrame* GooglePanel_ = nullptr;
    QFrame* BingPanel_ = nullptr;
    QLineEdit* EditG_ = nullptr;
    QLineEdit* EditB_ = nullptr;
    TProgDetails* ProgDetails_ = nullptr;
    HelpWindow* help_ = nullptr;
};

} // namespace plotwise::ui
