// A library that the "beside" build of the fake adapter needs and finds only
// in the folder of the adapter file itself: a copy of that adapter made
// elsewhere cannot be loaded, while the installed file can.
extern "C" __attribute__((visibility("default"))) int fakeAdapterNeighbour() { return 1; }
