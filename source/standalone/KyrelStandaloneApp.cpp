// The standalone application. It is JUCE's standalone plug-in app with three additions, so that
// quitting never loses the user's work: the plug-in state is saved on every way out (the window's
// close button, Ctrl+C in a terminal and SIGTERM from the session manager alike), and it is saved
// every few seconds while it changes, so a crash or power loss costs at most that much; and
// "Reset to default state" asks before it throws away learned match profiles.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "PluginProcessor.h"

#include <atomic>
#include <csignal>

namespace
{
volatile std::sig_atomic_t terminationRequested = 0;

extern "C" void requestTermination (int)
{
    terminationRequested = 1;
}

/** JUCE's standalone window with the same options menu, except that resetting to the default
    state asks first when learned match profiles would be lost. */
class KyrelStandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    using StandaloneFilterWindow::StandaloneFilterWindow;

private:
    enum MenuItem
    {
        audioSettings = 1,
        saveState,
        loadState,
        resetState
    };

    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu m;
        m.addItem (audioSettings, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (saveState, TRANS ("Save current state..."));
        m.addItem (loadState, TRANS ("Load a saved state..."));
        m.addSeparator();
        m.addItem (resetState, TRANS ("Reset to default state"));

        m.showMenuAsync (juce::PopupMenu::Options(),
                         [safe = juce::Component::SafePointer<KyrelStandaloneWindow> (this)] (int result)
                         {
                             if (safe != nullptr)
                                 safe->menuItemChosen (result);
                         });
    }

    void menuItemChosen (int result)
    {
        if (result != resetState)
        {
            handleMenuResult (result);
            return;
        }

        auto* processor = dynamic_cast<KyrelAudioProcessor*> (getAudioProcessor());
        if (processor == nullptr || !processor->hasLearnedProfiles())
        {
            resetToDefaultState();
            return;
        }

        auto options = juce::MessageBoxOptions()
                           .withIconType (juce::MessageBoxIconType::WarningIcon)
                           .withTitle ("Reset to default state")
                           .withMessage ("This removes every band and the learned match reference and target "
                                         "profiles. Save the reference first (Save Ref...) to keep it.")
                           .withButton ("Reset")
                           .withButton ("Cancel")
                           .withAssociatedComponent (this);

        juce::AlertWindow::showAsync (options,
                                      [safe = juce::Component::SafePointer<KyrelStandaloneWindow> (this)] (int button)
                                      {
                                          if (safe != nullptr && button == 1)
                                              safe->resetToDefaultState();
                                      });
    }
};

class KyrelStandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    KyrelStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return JucePlugin_Name;
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        mainWindow = std::make_unique<KyrelStandaloneWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        mainWindow->setVisible (true);

        lastSavedState = currentState();

        // JUCE turns Ctrl+C into a plain quit; SIGTERM would end the process outright.
        std::signal (SIGTERM, requestTermination);
        startTimer (pollIntervalMs);
    }

    void shutdown() override
    {
        stopTimer();
        saveState();
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        saveState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        else
            quit();
    }

private:
    static constexpr int pollIntervalMs = 200;
    static constexpr int autosaveIntervalMs = 5000;

    juce::MemoryBlock currentState() const
    {
        juce::MemoryBlock data;
        if (mainWindow != nullptr)
            if (auto* processor = mainWindow->getAudioProcessor())
                processor->getStateInformation (data);
        return data;
    }

    void saveState()
    {
        if (mainWindow == nullptr)
            return;

        mainWindow->pluginHolder->savePluginState();
        appProperties.saveIfNeeded();
        lastSavedState = currentState();
    }

    void timerCallback() override
    {
        if (terminationRequested != 0)
        {
            terminationRequested = 0;
            systemRequestedQuit();
            return;
        }

        msSinceAutosave += pollIntervalMs;
        if (msSinceAutosave < autosaveIntervalMs)
            return;

        msSinceAutosave = 0;
        if (currentState() != lastSavedState)
            saveState();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    juce::MemoryBlock lastSavedState;
    int msSinceAutosave = 0;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KyrelStandaloneApp();
}
