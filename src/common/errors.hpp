#pragma once
#include <stdexcept>
#include <string>

// The error model: failures are raised where they happen and turned into a
// reply in exactly one place (the request frame). Anything that is none of
// these types becomes the general failure reply.

// Own checks, invalid JSON, invalid text encoding -> 400 with the message.
struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Connect or send failures (a connect that runs out of time included) -> 502
// with the message.
struct NetworkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file or folder that could not be read, written, created or locked. It
// gets the network error's reply (502 with the message), so it derives from it.
struct FileError : NetworkError {
  using NetworkError::NetworkError;
};

// Running out of time while waiting for an answer or reading it -> 504.
// It is a network error too, so the mapping tests it first.
struct TimeoutError : NetworkError {
  using NetworkError::NetworkError;
};
