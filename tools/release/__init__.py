"""What makes, checks and rebuilds a release of matice: one module for each
kind of file in a release, and one for each fact that several of them
read."""
