// A program source outside the layer folders.
