#pragma once
// The floating toolbar's buttons by their place in it. Several of the call window's files reach
// the same buttons, so their numbers are written once, here.
namespace NDCallWindowButton
{
inline constexpr unsigned kParticipants = 0;
inline constexpr unsigned kChat = 1;
inline constexpr unsigned kLayout = 2;
inline constexpr unsigned kFullScreen = 3;
inline constexpr unsigned kShare = 4;
inline constexpr unsigned kToggleShare = 5;
inline constexpr unsigned kSelfView = 6;
inline constexpr unsigned kSpeaker = 7;
inline constexpr unsigned kMicrophone = 8;
inline constexpr unsigned kCamera = 9;
inline constexpr unsigned kRaiseHand = 12;
inline constexpr unsigned kLectureStatus = 13;
}  // namespace NDCallWindowButton
