/*
 * Holds the match-EQ engine's shared state and fills it from live capture, saved plug-in state,
 * reference files and profiles learned elsewhere, each under the one lock. startCapture records
 * which profile is being learned. MatchCapture reports elapsed seconds through the constructor's
 * callback, and at the auto-stop length finishLocked files the result by captureKind. State is
 * saved as a versioned "MatchEQ" element, and restoring clears everything before reading.
 */
#include "MatchEQ.h"

namespace
{
// Shown after a restore that brings back no valid reference; it matches the header's initial
// status.
const char* const idleStatus = "Learn a reference, then learn the destination track.";
} // namespace

const char* MatchEQ::fitName (MatchFit::Method method) noexcept
{
    return method == MatchFit::Method::precise ? "precise" : "classic";
}

MatchFit::Method MatchEQ::fitNamed (const juce::String& name) noexcept
{
    // States saved before there was a choice have no name: they were fitted the classic way.
    return name.equalsIgnoreCase ("precise") ? MatchFit::Method::precise : MatchFit::Method::classic;
}

// The callback calls finishLocked, whose contract requires lock held, so MatchCapture must invoke
// it while holding the lock passed here.
MatchEQ::MatchEQ()
    : capture (lock,
               [this] (double seconds)
               {
                   capturedSeconds = seconds;
                   // Reaching the auto-stop length ends the capture and stores its profile right
                   // away.
                   if (seconds >= MatchCapture::autoStopSeconds)
                       finishLocked();
               })
{
}

MatchEQ::~MatchEQ() = default;

void MatchEQ::startCapture (Capture kind)
{
    // captureKind is set before the capture begins, so finishLocked knows which profile to
    // replace; beginLocked receives true only for a target.
    const juce::ScopedLock sl (lock);
    captureKind = kind;
    capturedSeconds = 0.0;
    statusMessage = kind == Capture::reference ? "Learning reference input..." : "Learning target input...";
    capture.beginLocked (kind == Capture::target);
}

void MatchEQ::finishLocked()
{
    const auto profile = capture.finishLocked();

    // An invalid profile leaves both stored profiles untouched.
    if (!profile.valid)
        statusMessage = "Too little audio: play at least 1 second. Previous profile kept.";
    else if (captureKind == Capture::reference)
    {
        referenceProfile = profile;
        statusMessage = "Reference ready. Learn the destination track.";
    }
    else
    {
        targetProfile = profile;
        statusMessage = "Target ready. Apply Match replaces the current EQ bands.";
    }

    // Resetting the kind marks that no capture is running any more.
    captureKind = Capture::none;
}

//==============================================================================
juce::XmlElement* MatchEQ::findStateElement (const juce::XmlElement& stateXml) noexcept
{
    return MatchProfile::firstChildIgnoringCase (&stateXml, "MatchEQ");
}

std::unique_ptr<juce::XmlElement> MatchEQ::createStateXml()
{
    const juce::ScopedLock sl (lock);
    auto xml = std::make_unique<juce::XmlElement> ("MatchEQ");
    // Version 2 is written; restoreState accepts versions 1 and 2.
    xml->setAttribute ("version", 2);
    xml->setAttribute ("amount", static_cast<double> (settings.amount));
    xml->setAttribute ("smoothing", static_cast<double> (settings.smoothing));
    xml->setAttribute ("limit", static_cast<double> (settings.limit));
    xml->setAttribute ("fit", fitName (settings.method));
    // release hands each profile element's ownership to the parent element.
    xml->addChildElement (referenceProfile.toXml ("Reference").release());
    xml->addChildElement (targetProfile.toXml ("Target").release());
    return xml;
}

juce::Result MatchEQ::restoreState (const juce::XmlElement* matchElement)
{
    const juce::ScopedLock sl (lock);
    // Everything is reset before parsing, so a missing element or unknown version leaves a default
    // engine.
    capture.stopLocked();
    captureKind = Capture::none;
    capturedSeconds = 0.0;
    referenceProfile = {};
    targetProfile = {};
    settings = {};

    auto result = juce::Result::fail ("No match state.");

    if (matchElement != nullptr && matchElement->hasAttribute ("version"))
    {
        const int version = matchElement->getIntAttribute ("version");

        if (version == 1 || version == 2)
        {
            referenceProfile = MatchProfile::fromXml (MatchProfile::firstChildIgnoringCase (matchElement, "Reference"));
            targetProfile = MatchProfile::fromXml (MatchProfile::firstChildIgnoringCase (matchElement, "Target"));
            // Missing attributes default to 100, 0.5 and 9, and a missing fit name reads as
            // classic. sanitised then brings the values into range.
            settings = sanitised ({ static_cast<float> (matchElement->getDoubleAttribute ("amount", 100.0)),
                                    static_cast<float> (matchElement->getDoubleAttribute ("smoothing", 0.5)),
                                    static_cast<float> (matchElement->getDoubleAttribute ("limit", 9.0)),
                                    fitNamed (matchElement->getStringAttribute ("fit")) });
            result = juce::Result::ok();
        }
        else
        {
            result = juce::Result::fail ("Unknown match state version.");
        }
    }

    // The status depends only on whether the reference is valid, on success and on failure alike.
    statusMessage =
        referenceProfile.valid ? "Reference restored. Learn target or apply Match." : juce::String (idleStatus);
    return result;
}

juce::Result MatchEQ::saveReferenceFile (const juce::File& file)
{
    // The reference is copied under the lock, so the file write runs without holding it.
    Profile copy;
    {
        const juce::ScopedLock sl (lock);
        copy = referenceProfile;
    }

    return copy.writeReferenceFile (file);
}

juce::Result MatchEQ::loadReferenceFile (const juce::File& file)
{
    Profile profile;
    // The file is read into a local first, so a failed read changes nothing and the lock is taken
    // only after success.
    if (auto result = MatchProfile::readReferenceFile (file, profile); result.failed())
        return result;

    const juce::ScopedLock sl (lock);
    capture.stopLocked();
    captureKind = Capture::none;
    referenceProfile = profile;
    statusMessage = "Reference loaded. Learn target or apply Match.";
    return juce::Result::ok();
}

void MatchEQ::adoptProfile (Capture kind, const Profile& profile, const juce::String& status)
{
    const juce::ScopedLock sl (lock);
    capture.stopLocked();
    captureKind = Capture::none;
    (kind == Capture::target ? targetProfile : referenceProfile) = profile;
    statusMessage = status;
}
