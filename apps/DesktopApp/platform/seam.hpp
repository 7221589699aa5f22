#pragma once
// The one way a platform facility is reached, and replaced by a fake in tests. An interface derives from
// Seam<Interface>, and beside its real implementation defines which one the running OS gets:
//
//     class UrlOpener : public Seam<UrlOpener> { ... };                       // url_opener.hpp
//     template <> UrlOpener& Seam<UrlOpener>::systemDefault();                // declared after it
//     using ScopedUrlOpener = Seam<UrlOpener>::Scoped;
//
//     template <> UrlOpener& Seam<UrlOpener>::systemDefault() {              // url_opener.cpp
//         static DesktopUrlOpener opener;
//         return opener;
//     }
//
// Callers ask UrlOpener::current(); a test installs its fake for its own lifetime with ScopedUrlOpener.
//
// Where the real implementation needs more than this layer may link (the GUI's tray icon, the desktop's handler of
// web addresses), it lives in presentation/ and the composition root provides it with Seam<Interface>::Provided;
// systemDefault() is then the stand-in for a process without a GUI. A test's Scoped still comes first.

#include <utility>

namespace sopora::platform {

template <typename Interface>
class Seam {
public:
    // The implementation in use: the one a test installed, else the one the composition root provided, else the
    // running OS's.
    static Interface& current() {
        if (Interface* installed = _installed()) {
            return *installed;
        }
        Interface* provided = _provided();
        return provided != nullptr ? *provided : systemDefault();
    }

    // Makes `replacement` the current implementation for the life of this object; scopes nest.
    class Scoped {
    public:
        explicit Scoped(Interface& replacement) : _previous(std::exchange(_installed(), &replacement)) {}
        ~Scoped() { _installed() = _previous; }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        Interface* _previous;
    };

    // Makes `implementation` the system's for the life of this object, below any Scoped; the composition root's.
    class Provided {
    public:
        explicit Provided(Interface& implementation) : _previous(std::exchange(_provided(), &implementation)) {}
        ~Provided() { _provided() = _previous; }
        Provided(const Provided&) = delete;
        Provided& operator=(const Provided&) = delete;

    private:
        Interface* _previous;
    };

    // The running OS's implementation; specialised once per interface, beside that implementation.
    static Interface& systemDefault();

protected:
    Seam() = default;
    ~Seam() = default;

private:
    static Interface*& _installed() {
        static Interface* installed = nullptr;
        return installed;
    }
    static Interface*& _provided() {
        static Interface* provided = nullptr;
        return provided;
    }
};

}  // namespace sopora::platform
