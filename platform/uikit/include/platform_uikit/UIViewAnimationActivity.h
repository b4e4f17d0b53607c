#pragma once
// For a host or test waiting for quiet: view animations whose time runs on a
// timer without any layer animation to show for it.
//
// Main thread.

#include <cstddef>
#include <functional>

class CAAnimation;
class CALayer;

// How many animation blocks that changed nothing animatable still wait for
// their duration before their completion is called.
std::size_t UIViewAnimationTimedCompletionCount();

// Ends now what of the running one-shot animations ends first, as its time would: the layer
// animations of the earliest end (each told it finished, a view animation's completion queued
// on the main queue), or the block of the earliest end that waits on its time alone (its
// completion called). Endless animations run on. False when nothing was left to end. Called
// once a turn, after the turn that ran the completions queued before, it ends a transition in
// the order of its ends with what their completions do in between, as its time would have,
// only sooner. With `counts`, only layer animations it counts are ended first: the first group of
// layer animations ending together with one of them ends (all of it); the others run on.
bool UIViewAnimationEndFirst(const std::function<bool(const CALayer& layer, const CAAnimation& animation)>& counts = {});
