// Anchors the library when no facility has sources yet.
namespace platform {}
