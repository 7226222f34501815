/*
 * Declares the call that puts vidcheck's records back to their start state.
 */
#pragma once
void resetVidcheck();
