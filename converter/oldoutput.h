// An earlier output kept while a conversion makes a new one.
#pragma once
#include <string>

// The file at an output path, moved out of the tool's way for the length of a run: into a
// folder of its own beside it, so that the move is a rename on the same volume and needs no
// room. A run that makes its output discards it; a run that makes none puts it back, in place of
// whatever that run left there. Left unsettled (an error passing through), it is put back.
class OldOutput {
public:
    explicit OldOutput(std::string output) : output_(std::move(output)) {}
    ~OldOutput();
    OldOutput(const OldOutput&) = delete;
    OldOutput& operator=(const OldOutput&) = delete;

    // Makes the output path free for the tool: true when nothing is there or the file there was
    // moved aside. False, with nothing touched, when the path holds what must not be replaced (a
    // folder, a read-only file), a file that cannot be moved (in use, no folder can be made
    // beside it), or cannot be looked at.
    bool ClearPath();
    // The run made its output: the old one goes, with its folder.
    void Discard();
    // The run made no output: what it left at the output path goes, and the old one comes back.
    void PutBack();

private:
    std::string output_;
    std::wstring folder_, kept_;
    bool cleared_ = false;

    bool MoveAside();
};
