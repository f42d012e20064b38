// The standalone application. It is JUCE's standalone plug-in app with three additions, so that
// quitting never loses the user's work: the plug-in state is saved on every way out (the window's
// close button, Ctrl+C in a terminal and SIGTERM from the session manager alike), and it is saved
// every few seconds while it changes, so a crash or power loss costs at most that much.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <csignal>

namespace
{
volatile std::sig_atomic_t terminationRequested = 0;

extern "C" void requestTermination (int)
{
    terminationRequested = 1;
}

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
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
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
