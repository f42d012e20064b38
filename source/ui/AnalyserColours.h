/*
 * Fixed colours for the analyser, written as 0xAARRGGBB: one hue per curve and node state, then
 * the background, frame, grids, labels and legend box. channelCurve maps an EQResponse curve to
 * its colour. eqMid and eqCorrection are the same green, so the mid curve and the whole-EQ curve
 * share one colour. responseTick and legendBox carry partial alpha, so they blend with whatever is
 * drawn beneath them.
 */
#pragma once

#include "EQResponse.h"

#include <juce_graphics/juce_graphics.h>

// The analyser's palette: one colour per curve, plus the frame, grid and label colours.
namespace AnalyserColours
{
inline const juce::Colour input { 0xff2e86ff };
inline const juce::Colour output { 0xffff2e8c };
inline const juce::Colour reference { 0xff42d9ed };
inline const juce::Colour target { 0xffffa052 };
inline const juce::Colour eqCorrection { 0xff82e040 };
inline const juce::Colour eqDynamic { 0xffffb930 };
inline const juce::Colour eqMid { 0xff82e040 };
inline const juce::Colour eqSide { 0xffc084fc };
inline const juce::Colour eqLeft { 0xfffca5a5 };
inline const juce::Colour eqRight { 0xff7dd3fc };
inline const juce::Colour node { 0xffb9c2cc };
inline const juce::Colour selectedNode { 0xffffcc33 };

inline const juce::Colour background { 0xff0b0d10 };
inline const juce::Colour frame { 0xff2a2e33 };
inline const juce::Colour frequencyGrid { 0xff23272c };
inline const juce::Colour levelGrid { 0xff1c1f23 };
inline const juce::Colour axisLabel { 0xff777f87 };
inline const juce::Colour zeroLabel { 0xffe4e8ec };
inline const juce::Colour responseTick { 0xbf3a3f45 };
inline const juce::Colour legendBox { 0xe60b0d10 };
/** The colour of a channel curve (the whole-EQ curve for allBands). */
inline juce::Colour channelCurve (EQResponse::Curve curve)
{
    // allBands, and any value other than the four channel curves, falls through to the correction
    // colour.
    switch (curve)
    {
        case EQResponse::Curve::mid:
            return eqMid;
        case EQResponse::Curve::side:
            return eqSide;
        case EQResponse::Curve::left:
            return eqLeft;
        case EQResponse::Curve::right:
            return eqRight;
        case EQResponse::Curve::allBands:
        default:
            return eqCorrection;
    }
}
} // namespace AnalyserColours
