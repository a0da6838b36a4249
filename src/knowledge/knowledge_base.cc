// Placeholder translation unit for the knowledge layer.
namespace tovix {}
