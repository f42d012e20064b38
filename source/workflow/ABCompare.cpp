/*
 * Keeps an A/B comparison in which the live parameters hold the active slot. state.inactive holds
 * the other slot's plain values in parameter order, and it stays empty until something fills it.
 * switchTo takes a snapshot of the live values, writes the stored ones through the writer and
 * swaps them in. The state is read and replaced under the lock, while parameter writes happen
 * outside it. The XML form stores the active slot and the inactive values keyed by parameter ID.
 */
#include "workflow/ABCompare.h"

#include <cmath>
#include <map>

namespace
{
bool isBandSwitch (const juce::RangedAudioParameter& p)
{
    // Any parameter whose ID begins with "active" is treated as a band switch when writes are
    // ordered.
    return p.getParameterID().startsWith ("active");
}

float plainValue (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}
} // namespace

ABCompare::ABCompare (std::vector<juce::RangedAudioParameter*> params,
                      std::function<void (juce::RangedAudioParameter&, float)> writer)
    : parameters (std::move (params))
    , write (std::move (writer))
{
}

int ABCompare::getActive() const
{
    const juce::ScopedLock sl (lock);
    return state.active;
}

ABCompare::State ABCompare::getState() const
{
    const juce::ScopedLock sl (lock);
    return state;
}

std::vector<float> ABCompare::currentValues() const
{
    std::vector<float> values;
    values.reserve (parameters.size());
    for (const auto* p : parameters)
        values.push_back (plainValue (*p));
    return values;
}

void ABCompare::setState (State newState)
{
    // A value list of the wrong length is dropped rather than indexed by parameter, and any active
    // slot other than slotB becomes slotA.
    if (newState.inactive.size() != parameters.size())
        newState.inactive.clear();

    newState.active = newState.active == slotB ? slotB : slotA;
    const juce::ScopedLock sl (lock);
    state = std::move (newState);
}

void ABCompare::writeValues (const std::vector<float>& values)
{
    jassert (values.size() == parameters.size());

    // A band that goes away stops first and one that comes back starts last, so no band ever
    // plays with half of its settings.
    for (int pass = 0; pass < 3; ++pass)
        for (size_t i = 0; i < parameters.size() && i < values.size(); ++i)
        {
            auto& p = *parameters[i];
            const bool bandSwitch = isBandSwitch (p);
            const bool turningOn = bandSwitch && values[i] >= 0.5f;
            // Switches turning off get pass 0, ordinary parameters pass 1 and switches turning on
            // pass 2. A value that already matches is never written.
            const int wanted = !bandSwitch ? 1 : (turningOn ? 2 : 0);

            if (wanted == pass && plainValue (p) != values[i])
                write (p, values[i]);
        }
}

void ABCompare::switchTo (int slot)
{
    if (slot != slotA && slot != slotB)
        return;

    // Switching to the active slot does nothing, so the stored slot is not overwritten by a copy
    // of the live values.
    if (slot == getActive())
        return;

    auto leaving = currentValues();
    // Before the first switch the stored list is empty, so nothing is written and the new slot
    // starts as a copy of the other.
    if (const auto other = getState().inactive; !other.empty())
        writeValues (other);
    const juce::ScopedLock sl (lock);
    state.inactive = std::move (leaving);
    state.active = slot;
}

void ABCompare::copyAToB()
{
    // With A active, B's stored values become a copy of the live ones. With B active, A's stored
    // values are written live and remain stored, so both slots end up equal.
    if (getActive() == slotA)
        setState ({ slotA, currentValues() });
    else if (const auto a = getState().inactive; !a.empty())
        writeValues (a);
}

void ABCompare::reset()
{
    setState ({ slotA, {} });
}

std::unique_ptr<juce::XmlElement> ABCompare::createXml() const
{
    const auto copy = getState();
    auto xml = std::make_unique<juce::XmlElement> (xmlTag);
    xml->setAttribute ("active", copy.active == slotB ? "B" : "A");

    for (size_t i = 0; i < parameters.size() && i < copy.inactive.size(); ++i)
    {
        auto* value = xml->createNewChildElement ("VALUE");
        value->setAttribute ("id", parameters[i]->getParameterID());
        value->setAttribute ("value", static_cast<double> (copy.inactive[i]));
    }

    return xml;
}

void ABCompare::restoreXml (const juce::XmlElement* xml)
{
    if (xml == nullptr)
    {
        reset();
        return;
    }

    State restored { slotA, {} };
    // Elements that carry values start from the live values. Without any value children, B stays
    // empty.
    if (xml->getChildByName ("VALUE") != nullptr)
        restored.inactive = currentValues();

    std::map<juce::String, size_t> indexOf;
    for (size_t i = 0; i < parameters.size(); ++i)
        indexOf[parameters[i]->getParameterID()] = i;

    // Starts from the active values, so anything the element lacks reads as "same in both".
    for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        const auto found = indexOf.find (value->getStringAttribute ("id"));
        // Unknown IDs and elements without a value are skipped, which leaves the live value in
        // that place.
        if (restored.inactive.empty() || found == indexOf.end() || !value->hasAttribute ("value"))
            continue;

        const auto v = static_cast<float> (value->getDoubleAttribute ("value"));
        const auto& p = *parameters[found->second];
        const auto& range = p.getNormalisableRange();

        // The value the parameter itself would hold, so a switch writes exactly it.
        if (std::isfinite (v) && v >= range.start && v <= range.end)
            restored.inactive[found->second] = p.convertFrom0to1 (p.convertTo0to1 (v));
    }

    // Only "B" selects slot B, and anything else restores A.
    restored.active = xml->getStringAttribute ("active") == "B" ? slotB : slotA;
    setState (std::move (restored));
}
