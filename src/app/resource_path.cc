// Placeholder translation unit for the app layer.
namespace tovix {}
