// Register offsets of the audio accelerator: BA0 (the register window) and
// BA1 (the signal processor's window).
#pragma once

#include <cstdint>

// BA0.
constexpr uint32_t kBa0InterruptStatus = 0x000;
// Each BA0 offset here is a multiple of four, in rising order. Gaps such as 0x004 have no
// constant, so a register's offset cannot be had by counting entries.
constexpr uint32_t kBa0InterruptControl = 0x008;
constexpr uint32_t kBa0Identity = 0x300;
constexpr uint32_t kBa0ClockControl = 0x400;
constexpr uint32_t kBa0ClockDivider = 0x404;
constexpr uint32_t kBa0PllMultiplier = 0x408;
constexpr uint32_t kBa0PllLoopFilter = 0x40C;
constexpr uint32_t kBa0SerialMaster = 0x420;
constexpr uint32_t kBa0SerialOut1 = 0x428;
constexpr uint32_t kBa0SerialIn1 = 0x42C;
constexpr uint32_t kBa0FifoStatus = 0x440;
constexpr uint32_t kBa0FifoCommand = 0x444;
constexpr uint32_t kBa0FifoAddress = 0x448;
constexpr uint32_t kBa0FifoData = 0x450;
constexpr uint32_t kBa0AcControl = 0x460;
constexpr uint32_t kBa0AcStatus = 0x464;
constexpr uint32_t kBa0AcOutputSlots = 0x468;
constexpr uint32_t kBa0CodecAddress = 0x46C;
constexpr uint32_t kBa0CodecData = 0x470;
constexpr uint32_t kBa0AcInputSlots = 0x474;
constexpr uint32_t kBa0CodecStatusData = 0x47C;
constexpr uint32_t kBa0JoystickPort = 0x480;
constexpr uint32_t kBa0JoystickControl = 0x484;
constexpr uint32_t kBa0MidiControl = 0x490;
constexpr uint32_t kBa0MidiStatus = 0x494;
constexpr uint32_t kBa0MidiTransmit = 0x498;
constexpr uint32_t kBa0MidiReceive = 0x49C;
constexpr uint32_t kBa0Unnamed4D8 = 0x4D8;
constexpr uint32_t kBa0LegacyDecode = 0x528;
constexpr uint32_t kBa0LegacyRange = 0x580;
constexpr uint32_t kBa0LegacyControl = 0x58C;
// Offsets from here on are AC97 codec registers (index = offset - 0x1000).
constexpr uint32_t kCodecBase = 0x1000;

// AC97 codec registers.
constexpr uint32_t kAc97MasterVolume = 0x02;
// These are codec indices, not window offsets: this one is reached at kCodecBase + 0x04 = 0x1004.
constexpr uint32_t kAc97HeadphoneVolume = 0x04;
constexpr uint32_t kAc97MonoVolume = 0x06;
constexpr uint32_t kAc97PcBeep = 0x0A;
// In the AC97 mixer inputs bit 15 mutes and a larger gain value is quieter, so writing 0 makes an
// input loudest, not silent.
constexpr uint32_t kAc97Phone = 0x0C;
constexpr uint32_t kAc97Mic = 0x0E;
constexpr uint32_t kAc97LineIn = 0x10;
constexpr uint32_t kAc97Cd = 0x12;
constexpr uint32_t kAc97Video = 0x14;
constexpr uint32_t kAc97Aux = 0x16;
constexpr uint32_t kAc97PcmOut = 0x18;
constexpr uint32_t kAc97RecordSelect = 0x1A;
// Unlike the mixer inputs, a larger value here is louder.
constexpr uint32_t kAc97RecordGain = 0x1C;
constexpr uint32_t kAc97GeneralPurpose = 0x20;
// In AC97 the low byte reports which sections are ready and the high byte holds the power-down
// controls.
constexpr uint32_t kAc97Powerdown = 0x26;

// BA1.
constexpr uint32_t kBa1Data0 = 0x00000;
// Parameter words of the processor's program in data memory 0.
constexpr uint32_t kBa1CaptureControl = 0x064;
// Data memory 0 starts at offset 0, so parameter offsets need no base added.
constexpr uint32_t kBa1CaptureAddress = 0x10C;
// The regions lie 0x10000 apart, so the fifth hex digit tells which one an offset falls in.
constexpr uint32_t kBa1Data1 = 0x10000;  // also the sample RAM
constexpr uint32_t kBa1Program = 0x20000;
constexpr uint32_t kBa1Spcr = 0x30000;
constexpr uint32_t kBa1DebugIndex = 0x30004;
constexpr uint32_t kBa1TrapWrite = 0x3000C;
constexpr uint32_t kBa1DmaStatus = 0x3002C;
constexpr uint32_t kBa1FrameTimer = 0x30030;

// Equal to kCodecBase, so register offsets and codec offsets cannot collide.
constexpr uint32_t kBa0WindowSize = 0x1000;
// Covers four regions of 0x10000; the last valid offset is 0x3FFFF.
constexpr uint32_t kBa1WindowSize = 0x40000;
